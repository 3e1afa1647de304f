/*
 * Shows a modal dialog that asks the user to send a problem report and returns the e-mail address
 * and description typed in. run builds the dialog template in memory and passes this object along
 * as the creation parameter; dialogProcedure stores it in the window and forwards later messages
 * to onMessage. onInitDialog fills and styles the controls, and the Send button copies the edit
 * fields into members, which run hands out only when the result is 1. cleanUp releases the
 * dialog's resources on WM_DESTROY and again from the destructor.
 */
#include "crash/problem_report_dialog_win32.h"

#include "base/code_page.h"
#include "base/dialog_font.h"
#include "base/dynamic_library.h"

#include <commctrl.h>

#include <string>

namespace nivo {

namespace {

constexpr COLORREF kTitleColour = RGB(9, 55, 117);
constexpr COLORREF kGreyText = RGB(96, 96, 96);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr int kTitleFitFrom = 40;
constexpr const char* kTitleFaces[] = {"Segoe UI", "Verdana", "MS Sans Serif"};
constexpr const char* kTitleFallbackFace = "Verdana";
constexpr const wchar_t kOptional[] = L" optional";

// Atoms that the dialog manager predefines for the standard window classes.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// Writes a DLGTEMPLATE with its items as the dialog manager reads them: 16-bit words, UTF-16 texts,
// each item on a 32-bit boundary.
class DialogTemplateWriter {
public:
    // Point size and face are written unconditionally, but the dialog manager expects them only
    // when the style contains DS_SETFONT, so a caller has to pass that flag. Positions and sizes
    // are in dialog units.
    DialogTemplateWriter(DWORD style, short width, short height, const char* caption, WORD pointSize,
                         const char* face)
    {
        dword(style);
        dword(0); // extended style
        // Kept as an index, not a pointer, because words_ may move its storage as it grows.
        countAt_ = words_.size();
        word(0); // number of items, counted as they are added
        word(0), word(0), word(static_cast<WORD>(width)), word(static_cast<WORD>(height));
        word(0); // no menu
        word(0); // the standard dialog class
        text(caption);
        word(pointSize);
        text(face);
    }

    void item(DWORD style, short x, short y, short width, short height, int id, WORD classAtom,
              const char* caption)
    {
        // An odd number of 16-bit words would put the item off its 32-bit boundary. The header
        // that buildTemplate asks for takes 33 words, so one word of padding goes before the first
        // item.
        if (words_.size() % 2)
            word(0);
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        word(static_cast<WORD>(x)), word(static_cast<WORD>(y));
        word(static_cast<WORD>(width)), word(static_cast<WORD>(height));
        word(static_cast<WORD>(id)); // -1 becomes 0xFFFF, the id of controls never addressed
        // Announces that an atom follows where a class name could stand.
        word(0xFFFF);
        word(classAtom);
        text(caption);
        word(0); // no creation data
        ++words_[countAt_];
    }

    std::vector<std::uint8_t> bytes() const
    {
        const auto* begin = reinterpret_cast<const std::uint8_t*>(words_.data());
        return {begin, begin + words_.size() * sizeof(WORD)};
    }

private:
    void word(WORD value) { words_.push_back(value); }
    void dword(DWORD value)
    {
        // The low word goes first, which gives the little-endian layout of a DWORD in memory:
        // 0x00010002 is stored as 0x0002, 0x0001.
        word(LOWORD(value));
        word(HIWORD(value));
    }
    void text(const char* value)
    {
        for (const char16_t c : utf8ToUtf16(value))
            word(static_cast<WORD>(c));
        word(0);
    }

    std::vector<WORD> words_;
    std::size_t countAt_ = 0;
};

int CALLBACK noteFace(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    // Zero ends the enumeration; one match is enough.
    return 0;
}

bool faceInstalled(const char* face)
{
    LOGFONTA wanted{};
    // With this character set and a face name, the enumeration covers the face in whatever
    // character sets it has.
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(wanted.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    const WindowDc screen(nullptr);
    EnumFontFamiliesExA(screen.get(), &wanted, noteFace, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

const char* titleFace()
{
    for (const char* face : kTitleFaces) {
        if (faceInstalled(face))
            return face;
    }
    // Returned even though it was not found; Windows then substitutes the nearest font it has.
    return kTitleFallbackFace;
}

// The common controls, with the link class that only version 6 has.
void initialiseCommonControls()
{
    using InitCommonControlsExFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const DynamicLibrary comctl32("comctl32.dll");
    const auto initialise = comctl32.function<InitCommonControlsExFunction>("InitCommonControlsEx");
    INITCOMMONCONTROLSEX controls{sizeof controls, 0x7FFF | ICC_LINK_CLASS};
    // Covers both a library without the newer call and one that refuses the requested classes. If
    // the link controls then cannot be created, setUpSentences shows plain text instead.
    if (!initialise || !initialise(&controls))
        InitCommonControls();
}

// The capacity includes the terminating zero: with 260, at most 259 characters are read and longer
// text is cut. An empty field gives length 0 and so an empty string.
String itemText(HWND dialog, int id, std::size_t capacity)
{
    std::string buffer(capacity, '\0');
    const UINT length = GetDlgItemTextA(dialog, id, buffer.data(), static_cast<int>(capacity));
    return String(buffer.c_str(), length);
}

} // namespace

ProblemReportDialog::ProblemReportDialog(VersionStrings& versions, int iconId)
    : versions_(versions), iconId_(iconId)
{
}

ProblemReportDialog::~ProblemReportDialog()
{
    cleanUp();
}

// The order of the items is also the tab order: Send, Don't Send, description, e-mail. The
// "Static" captions are placeholders that onInitDialog replaces.
std::vector<std::uint8_t> ProblemReportDialog::buildTemplate()
{
    DialogTemplateWriter writer(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT,
                                428, 201, "Dialog", 8, "MS Sans Serif");
    writer.item(SS_WHITERECT, 0, 0, 429, 167, -1, kStaticClass, "");
    writer.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 241, 177, 100, 14, kSendButton, kButtonClass,
                "Send Problem Report");
    writer.item(BS_PUSHBUTTON | WS_TABSTOP, 351, 177, 60, 14, kDontSendButton, kButtonClass, "Don't Send");
    writer.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 40, 86, 370, 14, kDescriptionEdit, kEditClass, "");
    writer.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 40, 119, 370, 14, kEmailEdit, kEditClass, "");
    writer.item(SS_LEFT, 40, 144, 370, 18, kFilesPlain, kStaticClass, "Static");
    writer.item(SS_LEFT, 40, 35, 370, 26, kRequestPlain, kStaticClass, "Static");
    writer.item(SS_ICON, 10, 10, 20, 20, kIcon, kStaticClass, "");
    writer.item(SS_LEFT | SS_CENTERIMAGE, 40, 12, 370, 14, kTitle, kStaticClass, "Static");
    writer.item(SS_LEFT, 40, 74, 370, 8, kDescriptionPrompt, kStaticClass, "Static");
    writer.item(SS_LEFT, 40, 107, 370, 8, kEmailPrompt, kStaticClass, "Static");
    writer.item(SS_ETCHEDHORZ, 0, 166, 429, 1, kDivider, kStaticClass, "");
    return writer.bytes();
}

int ProblemReportDialog::run(const char* dumpPath, const char* textPath, String& email, String& description)
{
    // Texts and paths must be set before the box opens, since onInitDialog runs inside
    // DialogBoxIndirectParamA and reads them.
    texts_ = ProblemReportTexts::fromVersion(versions_);
    dumpPath_.assign(dumpPath ? dumpPath : "");
    textPath_.assign(textPath ? textPath : "");
    initialiseCommonControls();
    const std::vector<std::uint8_t> built = buildTemplate();
    const std::vector<unsigned char> adjusted = adjustDialogFont(built.data(), built.size(), false);
    // An empty result means the template is used as built. The pointer leads into one of the two
    // vectors, so both have to stay alive during the call below.
    const void* dialogTemplate = adjusted.empty() ? static_cast<const void*>(built.data()) : adjusted.data();
    const INT_PTR result = DialogBoxIndirectParamA(
        GetModuleHandleA(nullptr), static_cast<LPCDLGTEMPLATEA>(dialogTemplate), nullptr,
        &ProblemReportDialog::dialogProcedure, reinterpret_cast<LPARAM>(this));
    // finish gives 0 or 1, and DialogBoxIndirectParamA gives -1 when the box cannot be created.
    // Failure therefore counts as not sending, and email and description keep what the caller had
    // in them.
    if (result != 1)
        return 0;
    email = email_;
    description = description_;
    return 1;
}

INT_PTR CALLBACK ProblemReportDialog::dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        auto* self = reinterpret_cast<ProblemReportDialog*>(lParam);
        self->dialog_ = dialog;
        self->onInitDialog();
        // TRUE lets the dialog manager set the focus to the first tab stop, the Send button.
        return TRUE;
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG; the window has no object
    // yet, so they get the default handling.
    auto* self = reinterpret_cast<ProblemReportDialog*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    return self ? self->onMessage(message, wParam, lParam) : FALSE;
}

INT_PTR ProblemReportDialog::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kSendButton:
            // Has to be read while the controls exist; when run continues, the window is gone.
            description_ = itemText(dialog_, kDescriptionEdit, kDescriptionCapacity);
            email_ = itemText(dialog_, kEmailEdit, kEmailCapacity);
            finish(1);
            return TRUE;
        case kDontSendButton:
        // The Escape key arrives as IDCANCEL, although neither button has that id.
        case IDCANCEL:
            finish(0);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        finish(0);
        return TRUE;
    case WM_CTLCOLORSTATIC:
        // For this message the dialog manager takes the brush as the return value itself, unlike
        // most messages, whose results go through DWLP_MSGRESULT.
        return reinterpret_cast<INT_PTR>(
            colourStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_NOTIFY: {
        const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
        // The files link sees the notification only when the request link did not take it.
        return requestLink_.onNotify(header) || filesLink_.onNotify(header) ? TRUE : FALSE;
    }
    case WM_DESTROY:
        // A window gets WM_DESTROY before its children are destroyed, so the controls still exist
        // while they are released.
        cleanUp();
        return TRUE;
    default:
        return FALSE;
    }
}

void ProblemReportDialog::onInitDialog()
{
    whiteBrush_.reset(CreateSolidBrush(kWhite));
    SetWindowTextA(dialog_, texts_.productName.c_str());
    setIcons();
    setUpLabels();
    setUpSentences();
    divider_.takeOver(GetDlgItem(dialog_, kDivider));
}

void ProblemReportDialog::setIcons()
{
    const int smallSize = GetSystemMetrics(SM_CXSMICON);
    const int systemSize = GetSystemMetrics(SM_CXICON);
    // Rounds up to 32, 48 or 256 and keeps sizes up to 16: a system size of 40 loads 48, and 64
    // loads 256.
    const int bigSize = systemSize > 48 ? 256 : systemSize > 32 ? 48 : systemSize > 16 ? 32 : systemSize;
    const HINSTANCE module = GetModuleHandleA(nullptr);
    // Without LR_SHARED, LoadImageA makes private copies that must be destroyed, so both are held
    // in members until cleanUp.
    smallIcon_.reset(static_cast<HICON>(
        LoadImageA(module, MAKEINTRESOURCEA(iconId_), IMAGE_ICON, smallSize, smallSize, 0)));
    bigIcon_.reset(
        static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(iconId_), IMAGE_ICON, bigSize, bigSize, 0)));
    SendMessageA(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.get()));
    SendMessageA(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_.get()));
    SendDlgItemMessageA(dialog_, kIcon, STM_SETICON, reinterpret_cast<WPARAM>(bigIcon_.get()), 0);
}

void ProblemReportDialog::setUpLabels()
{
    LOGFONTA titleFont{};
    titleFont.lfWeight = FW_NORMAL;
    titleFont.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(titleFont.lfFaceName, titleFace(), LF_FACESIZE);
    title_.takeOver(GetDlgItem(dialog_, kTitle), titleFont, kTitleColour, kTitleFitFrom);
    title_.setText(texts_.title());

    // Reads back the font the dialog manager made from the template, so that the prompts match the
    // other controls.
    LOGFONTA dialogFont{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(dialog_, WM_GETFONT, 0, 0)), sizeof dialogFont,
               &dialogFont);
    descriptionPrompt_.takeOver(GetDlgItem(dialog_, kDescriptionPrompt), dialogFont, kGreyText);
    descriptionPrompt_.setText("Can you please describe what you were doing when the problem occurred?");
    emailPrompt_.takeOver(GetDlgItem(dialog_, kEmailPrompt), dialogFont, kGreyText);
    emailPrompt_.setText("Your E-mail address:");

    // The outputs hold 2048 and 260 bytes with their terminating zero.
    SendDlgItemMessageA(dialog_, kDescriptionEdit, EM_LIMITTEXT, kDescriptionCapacity - 2, 0);
    // With 260 bytes the limit is 258 characters, one fewer than itemText can read.
    SendDlgItemMessageA(dialog_, kEmailEdit, EM_LIMITTEXT, kEmailCapacity - 2, 0);
    // The cue text must be UTF-16, hence the W call. FALSE hides it as soon as the field has the
    // focus, and common controls before version 6 ignore the message.
    SendDlgItemMessageW(dialog_, kDescriptionEdit, EM_SETCUEBANNER, FALSE,
                        reinterpret_cast<LPARAM>(kOptional));
    SendDlgItemMessageW(dialog_, kEmailEdit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(kOptional));
}

void ProblemReportDialog::setUpSentences()
{
    const HWND requestPlain = GetDlgItem(dialog_, kRequestPlain);
    // The rectangle repeats the numbers buildTemplate gives the plain control, so the two have to
    // change together; the same holds for the files link below.
    if (!requestLink_.create(dialog_, RECT{40, 35, 40 + 370, 35 + 26}, texts_.requestLink(), requestPlain))
        SetWindowTextA(requestPlain, texts_.requestPlain().c_str());
    const HWND filesPlain = GetDlgItem(dialog_, kFilesPlain);
    const String files = ProblemReportTexts::filesLink(dumpPath_.c_str(), textPath_.c_str());
    if (!filesLink_.create(dialog_, RECT{40, 144, 40 + 370, 144 + 18}, files, filesPlain))
        SetWindowTextA(filesPlain,
                       ProblemReportTexts::filesPlain(dumpPath_.c_str(), textPath_.c_str()).c_str());
}

HBRUSH ProblemReportDialog::colourStatic(HDC dc, HWND control) const
{
    SetBkColor(dc, kWhite);
    SetBkMode(dc, TRANSPARENT);
    // The files sentence is shown by either the link or the plain control, so both are matched;
    // for other controls the text colour is left as it was.
    if (control == filesLink_.window() || control == GetDlgItem(dialog_, kFilesPlain))
        SetTextColor(dc, kGreyText);
    // The system does not delete a returned brush, so whiteBrush_ has to keep it until the dialog
    // goes away.
    return whiteBrush_.get();
}

void ProblemReportDialog::finish(int result)
{
    // Only records the result and marks the box for closing; the window is destroyed after the
    // message handler has returned, so dialog_ is still valid here.
    EndDialog(dialog_, result);
}

// Runs twice when a dialog was shown, so every step must be harmless when repeated. The controls
// are let go before the brush and icons they use.
void ProblemReportDialog::cleanUp()
{
    title_.release();
    descriptionPrompt_.release();
    emailPrompt_.release();
    divider_.release();
    requestLink_.destroy();
    filesLink_.destroy();
    whiteBrush_.reset();
    smallIcon_.reset();
    bigIcon_.reset();
}

// Nothing is shown or loaded yet; texts and icons are fetched once run is called.
std::unique_ptr<ProblemReportPrompt> makeProblemReportDialog(VersionStrings& versions, int iconId)
{
    return std::make_unique<ProblemReportDialog>(versions, iconId);
}

} // namespace nivo
