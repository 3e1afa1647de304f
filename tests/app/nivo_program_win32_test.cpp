// Nivo.exe as the user meets it: started as its own process in the prefix's virtual desktop, found by
// its window class, driven through its tray messages and commands, and ended through Exit. Screenshots
// of the menu and the configuration dialog are written to build/win64/screenshots/.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include "app/application.h"
#include "resource.h"
#include "tray_icon_probe_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr UINT kTrayIconId = 1; // the identifier Nivo gives its icon
constexpr const char* kKey = "Software\\Kavrin\\Nivo";
const std::string kOutputDir = NIVO_TEST_OUTPUT_DIR;

// A running copy of the program; ended by force if a test leaves it running.
class Program {
public:
    Program() = default;
    ~Program()
    {
        if (info_.hProcess != nullptr && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(info_.hProcess, 1);
        if (info_.hProcess != nullptr)
            CloseHandle(info_.hProcess);
        if (info_.hThread != nullptr)
            CloseHandle(info_.hThread);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool start(const std::string& path, const std::string& arguments)
    {
        std::string commandLine = "\"" + path + "\"" + (arguments.empty() ? "" : " " + arguments);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        return CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info_) != FALSE;
    }
    DWORD id() const { return info_.dwProcessId; }
    // The exit code, or STILL_ACTIVE when the program did not end in time.
    DWORD waitForExit(DWORD milliseconds) const
    {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(info_.hProcess, milliseconds) == WAIT_OBJECT_0)
            GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION info_{};
};

std::string className(HWND window)
{
    char name[128] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string windowText(HWND window)
{
    char text[260] = {};
    // WM_GETTEXT reaches windows of other processes; GetWindowText would not ask them.
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        5000, nullptr);
    return text;
}

struct Search {
    DWORD processId;
    const std::function<bool(HWND)>* matches;
    HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !(*search->matches)(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

// The first top-level window of the process that `matches`, waiting up to `milliseconds`.
HWND findWindow(DWORD processId, const std::function<bool(HWND)>& matches, DWORD milliseconds = 15000)
{
    for (DWORD waited = 0;; waited += 100) {
        Search search{processId, &matches, nullptr};
        EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr || waited >= milliseconds)
            return search.found;
        Sleep(100);
    }
}

HWND findMainWindow(DWORD processId)
{
    return findWindow(processId, [](HWND window) { return className(window).rfind("Halvo_{", 0) == 0; });
}

// Waits until the icon exists: it is added during start-up, before the program reads its messages.
bool waitForTrayIcon(HWND window)
{
    for (int i = 0; i < 100; ++i) {
        if (nivo::test::trayIconExists(window, kTrayIconId))
            return true;
        Sleep(100);
    }
    return false;
}

// The screen of the virtual desktop, as 0x00RRGGBB pixels, top row first.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    COLORREF colorAt(int x, int y) const
    {
        std::uint32_t pixel = at(x, y);
        return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
    }
};

Screenshot captureScreen(const std::string& name)
{
    Screenshot shot;
    shot.width = GetSystemMetrics(SM_CXSCREEN);
    shot.height = GetSystemMetrics(SM_CYSCREEN);
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, shot.width, shot.height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, shot.width, shot.height, screen, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = shot.width;
    header.biHeight = -shot.height; // top row first
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    GetDIBits(memory, bitmap, 0, shot.height, shot.pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
              DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    for (auto& pixel : shot.pixels)
        pixel |= 0xFF000000; // opaque: viewers read the fourth byte of a 32-bit bitmap as alpha

    // Saved as a bottom-up 32-bit BMP for review.
    CreateDirectoryA((kOutputDir + "/screenshots").c_str(), nullptr);
    std::string path = kOutputDir + "/screenshots/" + name;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD imageSize = static_cast<DWORD>(shot.pixels.size() * 4);
        BITMAPFILEHEADER fileHeader{};
        fileHeader.bfType = 0x4D42; // "BM"
        fileHeader.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        fileHeader.bfSize = fileHeader.bfOffBits + imageSize;
        BITMAPINFOHEADER stored = header;
        stored.biHeight = shot.height;
        DWORD written = 0;
        WriteFile(file, &fileHeader, sizeof fileHeader, &written, nullptr);
        WriteFile(file, &stored, sizeof stored, &written, nullptr);
        for (int y = shot.height - 1; y >= 0; --y)
            WriteFile(file, &shot.pixels[static_cast<std::size_t>(y) * shot.width], shot.width * 4, &written,
                      nullptr);
        CloseHandle(file);
    }
    return shot;
}

std::int64_t registryValue(const char* name)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return -1;
    return value;
}

bool registryKeyExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

LRESULT sendTo(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 10000, &result);
    return static_cast<LRESULT>(result);
}

bool checked(HWND dialog, int id)
{
    return sendTo(GetDlgItem(dialog, id), BM_GETCHECK) == BST_CHECKED;
}

bool waitUntilGone(HWND window)
{
    for (int i = 0; i < 100 && IsWindow(window); ++i)
        Sleep(100);
    return !IsWindow(window);
}

// The tray menu, opened by a right click on the icon. While Nivo starts, a right click shows no menu,
// and the last start-up step (the panel, which waits a few seconds for the browser control under
// Wine) takes a while: the click is repeated until the menu shows.
HWND openTrayMenu(DWORD processId, HWND main)
{
    for (int attempt = 0; attempt < 30; ++attempt) {
        SetCursorPos(400, 300);
        PostMessageA(main, nivo::Application::kTrayCallback, 1, WM_RBUTTONDOWN);
        HWND menu = findWindow(
            processId, [](HWND window) { return className(window) == "#32768" && IsWindowVisible(window); },
            1000);
        if (menu != nullptr)
            return menu;
    }
    return nullptr;
}

// Waits until the copy has started (its menu opens), then closes the menu again.
bool waitUntilStarted(DWORD processId, HWND main)
{
    HWND menu = openTrayMenu(processId, main);
    if (menu == nullptr)
        return false;
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    return waitUntilGone(menu);
}

// Rows of the menu's icon band where an icon of each colour first shows.
struct IconRows {
    int green = -1; // Show: a button with a green dot
    int blue = -1;  // Configure: a window with blue dots
    int red = -1;   // Exit: a button with a red cross
};

IconRows findMenuIcons(const Screenshot& shot, const RECT& menu)
{
    IconRows rows;
    const int band = GetSystemMetrics(SM_CXSMICON) + 4;
    for (int y = std::max(0, static_cast<int>(menu.top));
         y < std::min(shot.height, static_cast<int>(menu.bottom)); ++y) {
        for (int x = std::max(0, static_cast<int>(menu.left));
             x < std::min(shot.width, static_cast<int>(menu.left) + band + 4); ++x) {
            std::uint32_t pixel = shot.at(x, y);
            int r = (pixel >> 16) & 0xFF;
            int g = (pixel >> 8) & 0xFF;
            int b = pixel & 0xFF;
            if (rows.green < 0 && g > 150 && r < 120 && b < 120)
                rows.green = y;
            if (rows.blue < 0 && b > 150 && r < 100 && g < 150)
                rows.blue = y;
            if (rows.red < 0 && r > 170 && g < 80 && b < 80)
                rows.red = y;
        }
    }
    return rows;
}

} // namespace

TEST(NivoProgram, LivesInTheTrayOpensItsMenuAndDialogAndSavesItsSettingsOnExit)
{
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    Program nivo;
    ASSERT_TRUE(nivo.start(NIVO_PROGRAM_PATH, ""));
    HWND main = findMainWindow(nivo.id());
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(44u, className(main).size()); // "Halvo_" and a braced GUID
    EXPECT_EQ("Halvo", windowText(main));
    EXPECT_FALSE(IsWindowVisible(main));
    ASSERT_TRUE(waitForTrayIcon(main));

    // A right click on the icon opens the owner-drawn menu at the cursor. Under Wine the menu of
    // another process cannot be read, so its three items are found by their icons below.
    HWND menu = openTrayMenu(nivo.id(), main);
    ASSERT_NE(nullptr, menu);
    RECT menuRect{};
    GetWindowRect(menu, &menuRect);
    EXPECT_EQ(400, menuRect.left);
    EXPECT_EQ(300, menuRect.top);
    // Two steps down highlight Configure for the screenshot.
    PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    Sleep(500);
    Screenshot menuShot = captureScreen("tray_menu.bmp");
    IconRows icons = findMenuIcons(menuShot, menuRect);
    EXPECT_GE(icons.green, 0);
    EXPECT_GT(icons.blue, icons.green);
    EXPECT_GT(icons.red, icons.blue);
    // The grey icon band runs down the left beside the separators.
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE),
              menuShot.colorAt(menuRect.left + 4, (icons.green + icons.blue) / 2));
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(waitUntilGone(menu));

    // Configure opens the dialog with its texts and the options of Flags 0.
    PostMessageA(main, WM_COMMAND, IDM_CONFIGURE, 0);
    HWND dialog = findWindow(
        nivo.id(), [](HWND window) { return className(window) == "#32770" && IsWindowVisible(window); });
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("Nivo [1.13]", windowText(dialog));
    const struct {
        int id;
        const char* text;
    } texts[] = {{IDC_DELETE, "删除"},
                 {IDC_CLOSE, "关闭"},
                 {IDC_AUTO_UPDATE, "自动检查更新"},
                 {IDC_SLIDE, "滑动窗口向上&&向下"},
                 {IDC_ALTERNATIVE_STYLE, "使用另类风格"},
                 {IDC_INTERNET_ADDRESS, "显示互联网IP地址"},
                 {IDC_PROCESS_NAMES, "显示进程名"}};
    for (const auto& t : texts)
        EXPECT_EQ(t.text, windowText(GetDlgItem(dialog, t.id))) << t.id;
    EXPECT_NE(nullptr, FindWindowExA(dialog, nullptr, "Static", "要隐藏数据包：双击任务栏中的窗口项目。"));
    EXPECT_NE(nullptr, FindWindowExA(dialog, nullptr, "Button", "隐藏的数据包"));
    EXPECT_TRUE(checked(dialog, IDC_AUTO_UPDATE));
    EXPECT_TRUE(checked(dialog, IDC_SLIDE));
    EXPECT_FALSE(checked(dialog, IDC_ALTERNATIVE_STYLE));
    EXPECT_FALSE(checked(dialog, IDC_INTERNET_ADDRESS));
    EXPECT_TRUE(checked(dialog, IDC_PROCESS_NAMES));
    EXPECT_EQ(0, sendTo(GetDlgItem(dialog, IDC_HIDDEN_LIST), LVM_GETITEMCOUNT));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_DELETE)));

    sendTo(GetDlgItem(dialog, IDC_ALTERNATIVE_STYLE), BM_CLICK);
    sendTo(GetDlgItem(dialog, IDC_INTERNET_ADDRESS), BM_CLICK);
    sendTo(GetDlgItem(dialog, IDC_AUTO_UPDATE), BM_CLICK);
    EXPECT_TRUE(checked(dialog, IDC_ALTERNATIVE_STYLE));
    EXPECT_TRUE(checked(dialog, IDC_INTERNET_ADDRESS));
    EXPECT_FALSE(checked(dialog, IDC_AUTO_UPDATE));
    Sleep(300);
    captureScreen("config_dialog.bmp");
    sendTo(GetDlgItem(dialog, IDC_CLOSE), BM_CLICK);
    EXPECT_TRUE(waitUntilGone(dialog));

    // Show makes the panel, which cannot be made here: its creation waits for the control a few
    // seconds while messages are dispatched. Exit chosen meanwhile ends the program, which saved its
    // values on the way out.
    PostMessageA(main, nivo::Application::kTrayCallback, 1, WM_LBUTTONDBLCLK);
    PostMessageA(main, WM_COMMAND, IDM_EXIT, 0);
    EXPECT_EQ(0u, nivo.waitForExit(30000));
    EXPECT_FALSE(nivo::test::trayIconExists(main, kTrayIconId));
    EXPECT_EQ(6, registryValue("Flags")); // AlternativeStyle and ShowInternetAddress
    EXPECT_EQ(0, registryValue("Position_X"));
    EXPECT_EQ(0, registryValue("Position_Y"));
    EXPECT_EQ(0, registryValue("AutoUpdate"));
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
}

TEST(NivoProgram, TwoPortableCopiesRunSideBySideAndKeepTheirValuesInTheFile)
{
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    const std::string folder = kOutputDir + "/portable-test";
    const std::string exe = folder + "/Nivo.exe";
    const std::string ini = folder + "/Nivo.ini";
    CreateDirectoryA(folder.c_str(), nullptr);
    DeleteFileA((folder + "/portable.dat").c_str());
    ASSERT_TRUE(CopyFileA(NIVO_PROGRAM_PATH, exe.c_str(), FALSE));
    DeleteFileA(ini.c_str());
    ASSERT_TRUE(WritePrivateProfileStringA("Settings", "Flags", "9", ini.c_str()));

    Program first;
    Program second;
    ASSERT_TRUE(first.start(exe, "-p"));
    ASSERT_TRUE(second.start(exe, "/P"));
    HWND firstWindow = findMainWindow(first.id());
    HWND secondWindow = findMainWindow(second.id());
    ASSERT_NE(nullptr, firstWindow);
    ASSERT_NE(nullptr, secondWindow);
    EXPECT_NE(className(firstWindow), className(secondWindow));
    EXPECT_TRUE(waitForTrayIcon(firstWindow));
    EXPECT_TRUE(waitForTrayIcon(secondWindow));
    EXPECT_TRUE(waitUntilStarted(first.id(), firstWindow));
    EXPECT_TRUE(waitUntilStarted(second.id(), secondWindow));

    PostMessageA(firstWindow, WM_COMMAND, IDM_EXIT, 0);
    EXPECT_EQ(0u, first.waitForExit(30000));
    EXPECT_TRUE(nivo::test::trayIconExists(secondWindow, kTrayIconId)); // the other copy runs on
    PostMessageA(secondWindow, WM_COMMAND, IDM_EXIT, 0);
    EXPECT_EQ(0u, second.waitForExit(30000));

    EXPECT_EQ(9u, GetPrivateProfileIntA("Settings", "Flags", 12345, ini.c_str()));
    EXPECT_EQ(0u, GetPrivateProfileIntA("Settings", "Position_X", 12345, ini.c_str()));
    EXPECT_EQ(0u, GetPrivateProfileIntA("Settings", "Position_Y", 12345, ini.c_str()));
    EXPECT_FALSE(registryKeyExists());
}
