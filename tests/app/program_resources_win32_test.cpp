// Nivo.exe's own resources read back through the system, as the program sees them under code page 936.
#include "base/dialog_window.h"
#include "resource.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

namespace {

// Shares one mapping of the program file among all tests of the suite. The handle is static
// because the suite set-up runs before any fixture object exists.
class ProgramResources : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // As a data file the program is only mapped: its entry point does not run and its imports
        // are not resolved, but its resources can be read.
        program = LoadLibraryExA(NIVO_PROGRAM_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    static void TearDownTestSuite() { FreeLibrary(program); }
    // Stops each test early when loading failed. With a null module the resource functions would
    // search the test executable instead.
    void SetUp() override { ASSERT_NE(nullptr, program) << NIVO_PROGRAM_PATH; }

    static HINSTANCE program;
};
HINSTANCE ProgramResources::program = nullptr;

// Enough for windows of this process; text beyond 511 bytes would be cut.
std::string windowText(HWND window)
{
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string className(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

} // namespace

TEST_F(ProgramResources, IconGroupsLoadAtTheSizesTheProgramAsks)
{
    for (int id : {IDI_PROGRAM, IDI_TRAY, IDI_SHOW, IDI_EXIT, IDI_CONFIGURE, IDI_HIDDEN_ITEM}) {
        for (int size : {16, 32}) {
            HANDLE icon = LoadImageA(program, MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
            EXPECT_NE(nullptr, icon) << "icon " << id << " at " << size;
            // Icons loaded without LR_SHARED belong to the caller and have to be destroyed.
            if (icon != nullptr)
                DestroyIcon(static_cast<HICON>(icon));
        }
    }
}

TEST_F(ProgramResources, TrayMenuHasShowConfigureExit)
{
    HMENU menu = LoadMenuA(program, MAKEINTRESOURCEA(IDR_TRAY_MENU));
    ASSERT_NE(nullptr, menu);
    // The resource is a menu bar whose first entry holds the popup; the items are in the popup,
    // not in the bar.
    HMENU popup = GetSubMenu(menu, 0);
    ASSERT_NE(nullptr, popup);
    ASSERT_EQ(5, GetMenuItemCount(popup));
    // Separators count as items, so they take positions 1 and 3 with identifier 0 and no text.
    const struct {
        UINT id;
        const char* text;
    } items[] = {{IDM_SHOW, "显示"}, {0, ""}, {IDM_CONFIGURE, "配置"}, {0, ""}, {IDM_EXIT, "退出"}};
    for (int position = 0; position < 5; ++position) {
        // Buffer and structure are set up anew for each item: the call overwrites cch with the
        // text's length, and a separator has to find the buffer empty.
        char text[64] = {};
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        ASSERT_TRUE(GetMenuItemInfoA(popup, position, TRUE, &info));
        EXPECT_EQ(items[position].id, info.wID) << position;
        EXPECT_EQ(items[position].id == 0, (info.fType & MFT_SEPARATOR) != 0) << position;
        EXPECT_STREQ(items[position].text, text) << position;
    }
    // Destroying the bar destroys its popup too.
    DestroyMenu(menu);
}

TEST_F(ProgramResources, ConfigurationDialogHasItsControlsAtTheirPlaces)
{
    DialogWindow dialog;
    HWND window = dialog.createModeless(program, IDD_CONFIG, 0, nullptr);
    ASSERT_NE(nullptr, window);
    // Only the listed bits are compared, as the system may add others to a live window.
    EXPECT_EQ(static_cast<LONG_PTR>(DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU),
              GetWindowLongPtrA(window, GWL_STYLE) &
                  (DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU));
    // The size is given in dialog units and converted with the dialog's own font, so the test
    // holds no pixel sizes that depend on the font.
    RECT client{0, 0, 282, 232};
    MapDialogRect(window, &client);
    RECT actual{};
    GetClientRect(window, &actual);
    EXPECT_EQ(client.right, actual.right);
    EXPECT_EQ(client.bottom, actual.bottom);

    const struct {
        const char* className;
        RECT rect; // x, y, width, height in dialog units
        const char* text;
        LONG style; // style bits that must be set
    } controls[] = {
        {"SysListView32",
         {12, 17, 203, 65},
         "",
         LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_SORTASCENDING | LVS_NOCOLUMNHEADER | WS_BORDER |
             WS_TABSTOP},
        {"Button", {220, 69, 50, 14}, "删除", BS_PUSHBUTTON},
        {"Button", {225, 212, 50, 14}, "关闭", BS_PUSHBUTTON},
        {"Static", {12, 88, 205, 10}, "要隐藏数据包：双击任务栏中的窗口项目。", SS_LEFT},
        {"Button", {5, 5, 270, 100}, "隐藏的数据包", BS_GROUPBOX},
        {"Button", {12, 115, 260, 10}, "", BS_AUTOCHECKBOX},
        {"Button", {12, 135, 260, 10}, "滑动窗口向上&&向下", BS_AUTOCHECKBOX},
        {"Button", {12, 155, 260, 10}, "使用另类风格", BS_AUTOCHECKBOX},
        {"Button", {12, 175, 260, 10}, "显示互联网IP地址", BS_AUTOCHECKBOX},
        {"Button", {12, 195, 260, 10}, "显示进程名", BS_AUTOCHECKBOX},
    };
    // Runs parallel to the controls array, so a control added to one needs an entry at the same
    // place in the other. The two -1 entries are the hint text and the group box, which have no
    // identifier of their own.
    const int ids[] = {
        IDC_HIDDEN_LIST,       IDC_DELETE,           IDC_CLOSE,        -1, -1, IDC_AUTO_UPDATE, IDC_SLIDE,
        IDC_ALTERNATIVE_STYLE, IDC_INTERNET_ADDRESS, IDC_PROCESS_NAMES};
    HWND child = GetWindow(window, GW_CHILD);
    // The children of a fresh dialog are linked in the order of the template, so reordering
    // controls in the resource fails here even if none of them moves.
    for (std::size_t i = 0; i < std::size(controls); ++i, child = GetWindow(child, GW_HWNDNEXT)) {
        ASSERT_NE(nullptr, child) << "control " << i;
        const auto& expected = controls[i];
        // A 16-bit identifier of 65535 becomes -1 through the cast to short.
        EXPECT_EQ(ids[i], static_cast<short>(GetDlgCtrlID(child))) << i;
        EXPECT_STRCASEEQ(expected.className, className(child).c_str()) << i;
        EXPECT_EQ(expected.text, windowText(child)) << i;
        LONG style = static_cast<LONG>(GetWindowLongPtrA(child, GWL_STYLE));
        // The dialog manager turns a control's plain border into the sunken client edge.
        if ((GetWindowLongPtrA(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0)
            style |= WS_BORDER;
        // BS_PUSHBUTTON and SS_LEFT are both 0, so testing for set bits would accept any style.
        // The low four bits are compared whole instead: a default button has 1 there and fails.
        if (expected.style == BS_PUSHBUTTON || expected.style == SS_LEFT)
            EXPECT_EQ(expected.style, style & 0x0F) << i; // not a default button
        else
            EXPECT_EQ(expected.style, style & expected.style) << i;
        // Position and size are converted separately, as the dialog manager does.
        RECT units = expected.rect;
        // The right and bottom fields carry width and height here. Converting the far edge instead
        // could be a pixel off: with a base width of 7, x 5 gives 9 and width 270 gives 473,
        // together 482, while the edge at 275 gives 481.
        MapDialogRect(window, &units);
        RECT placed{};
        GetWindowRect(child, &placed);
        // GetWindowRect answers in screen coordinates; the rectangle is moved as two points into
        // the dialog's client area, where the template's positions count.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&placed), 2);
        EXPECT_EQ(units.left, placed.left) << i;
        EXPECT_EQ(units.top, placed.top) << i;
        EXPECT_EQ(units.right, placed.right - placed.left) << i;
        EXPECT_EQ(units.bottom, placed.bottom - placed.top) << i;
    }
    // After the last expected control there must be no further sibling, so an extra control fails
    // the test.
    EXPECT_EQ(nullptr, child);
}

TEST_F(ProgramResources, PanelHostIsAnEmptyToolWindow)
{
    DialogWindow dialog;
    HWND window = dialog.createModeless(program, IDD_PANEL, 0, nullptr);
    ASSERT_NE(nullptr, window);
    const LONG_PTR style = WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    // WS_CAPTION is in the mask but not in the expected value, so a caption or any part of its
    // border bits fails the comparison.
    EXPECT_EQ(style, GetWindowLongPtrA(window, GWL_STYLE) & (style | WS_CAPTION));
    EXPECT_NE(0, GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(nullptr, GetWindow(window, GW_CHILD));
}

TEST_F(ProgramResources, VersionAndManifestDescribeNivo)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(NIVO_PROGRAM_PATH, &handle);
    // A size of 0 means that the file has no version resource, which would leave nothing to query
    // below.
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(NIVO_PROGRAM_PATH, 0, size, info.data()));
    // VerQueryValue returns pointers into the info buffer, so the buffer has to outlive them and
    // nothing is freed separately.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first. The upper half is therefore 1.1, and MAKELONG(1, 3) in
    // the next line reads as 3.1.
    EXPECT_EQ(static_cast<DWORD>(MAKELONG(1, 1)), fixed->dwFileVersionMS); // 1.1.3.1
    EXPECT_EQ(static_cast<DWORD>(MAKELONG(1, 3)), fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
    // Only flag bits that the mask declares valid are meaningful, so the others are dropped before
    // comparing.
    EXPECT_EQ(static_cast<DWORD>(VS_FF_SPECIALBUILD), fixed->dwFileFlags & fixed->dwFileFlagsMask);
    EXPECT_EQ(static_cast<DWORD>(VOS_NT_WINDOWS32), fixed->dwFileOS);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);

    const struct {
        const char* name;
        const char* value;
    } strings[] = {{"FileVersion", "1.13"},          {"ProductVersion", "1.13"},
                   {"FileDescription", "Nivo"},      {"InternalName", "Nivo"},
                   {"OriginalFilename", "Nivo.exe"}, {"ProductName", "Kavrin Nivo"},
                   {"CompanyName", "Kavrin"},        {"SpecialBuild", "Halvo"},
                   {"LegalTrademarks", ""},          {"PrivateBuild", ""}};
    for (const auto& entry : strings) {
        // The block name is hexadecimal: language 0409 (US English) followed by code page 04B0,
        // which is 1200 (Unicode).
        const std::string query = std::string("\\StringFileInfo\\040904B0\\") + entry.name;
        char* value = nullptr;
        length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << entry.name;
        // The length includes the terminating null, which is left out of the comparison. The test
        // for 0 keeps the unsigned subtraction from wrapping.
        EXPECT_EQ(entry.value, std::string(value, length > 0 ? length - 1 : 0)) << entry.name;
    }

    HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)); // RT_MANIFEST
    ASSERT_NE(nullptr, found);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(program, found)));
    ASSERT_NE(nullptr, bytes);
    // Resource data has no terminating null, so its length comes from SizeofResource. The copy
    // also frees the checks below from the mapped memory.
    const std::string manifest(bytes, SizeofResource(program, found));
#ifdef _WIN64
    const std::string processor = "processorArchitecture=\"amd64\""; // the 64-bit test build's own
#else
    const std::string processor = "processorArchitecture=\"X86\"";
#endif
    // Each part is searched for on its own, so white space and order between the parts are free,
    // while the text inside a part has to match exactly. The std::string wrappers give all
    // elements one type, which a loop over a braced list needs.
    for (const std::string& part :
         {"<assemblyIdentity version=\"1.0.0.0\" " + processor + " name=\"Kavrin.Nivo\" type=\"win32\"/>",
          std::string("<description>Nivo</description>"),
          std::string("<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
                      "version=\"6.0.0.0\""),
          processor + " publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>",
          std::string("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>")})
        EXPECT_NE(std::string::npos, manifest.find(part)) << part;
}

} // namespace nivo
