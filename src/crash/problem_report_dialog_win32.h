#pragma once
// ProblemReportDialog: the small white modal dialog shown after a crash. It says the program has stopped
// working, asks for a description and an e-mail address, names the two files (as links that open them)
// and offers "Send Problem Report" or "Don't Send".
#include "crash/crash_reporter.h"
#include "crash/problem_report_text.h"
#include "crash/report_dialog_controls_win32.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace nivo {

class ProblemReportDialog final : public ProblemReportPrompt {
public:
    // Control ids of the dialog template.
    enum : int {
        kSendButton = 1000,
        kDontSendButton = 1001,
        kIcon = 1003,
        kDescriptionEdit = 1004,
        kEmailEdit = 1005,
        kTitle = 1006,
        kFilesPlain = 1008,
        kRequestPlain = 1010,
        kDescriptionPrompt = 1011,
        kEmailPrompt = 1012,
        kDivider = 1013,
    };
    static constexpr std::size_t kDescriptionCapacity = 2048;
    static constexpr std::size_t kEmailCapacity = 260;

    ProblemReportDialog(VersionStrings& versions, int iconId);
    ~ProblemReportDialog() override;
    ProblemReportDialog(const ProblemReportDialog&) = delete;
    ProblemReportDialog& operator=(const ProblemReportDialog&) = delete;

    // 1 when the user chose "Send Problem Report"; the texts entered are copied out then.
    int run(const char* dumpPath, const char* textPath, String& email, String& description) override;

    // The in-memory template: 12 controls, 428 x 201 dialog units, 8-point "MS Sans Serif".
    static std::vector<std::uint8_t> buildTemplate();

private:
    static INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void onInitDialog();
    void setIcons();
    void setUpLabels();
    void setUpSentences();
    void finish(int result);
    void cleanUp();
    HBRUSH colourStatic(HDC dc, HWND control) const;

    VersionStrings& versions_;
    int iconId_;
    HWND dialog_ = nullptr;
    ProblemReportTexts texts_;
    String dumpPath_;
    String textPath_;
    String email_;
    String description_;
    LinkText requestLink_;
    LinkText filesLink_;
    LabelControl title_;
    LabelControl descriptionPrompt_;
    LabelControl emailPrompt_;
    DividerLine divider_;
    GdiObject<HBRUSH> whiteBrush_;
    IconHandle smallIcon_;
    IconHandle bigIcon_;
};

} // namespace nivo
