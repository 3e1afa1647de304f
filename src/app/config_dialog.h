#pragma once
// ConfigDialog: brings back items hidden from the panel and edits the four display options and the
// automatic update check. Modal, from dialog resource IDD_CONFIG; the option boxes take effect when it
// closes, a deletion at once. Windows only.
#include "app/application_parts.h"
#include "app/report_list.h"
#include "base/dialog_window.h"
#include "resource.h"
#include "settings/settings_store.h"

namespace nivo {

// What the dialog uses of the application.
class ConfigDialogHost {
public:
    virtual ~ConfigDialogHost() = default;
    virtual const String& title() const = 0;
    virtual std::uint32_t flags() const = 0;
    virtual void setFlags(std::uint32_t flags) = 0;
    virtual void showPanel(int show) = 0;
    virtual void refreshPanel() = 0;
    virtual SettingsStore& settings() = 0;
    virtual HiddenItemsPart* hiddenItems() = 0; // null while the program has none
    virtual UpdatePart* updater() = 0;          // null while the program has none
};

class ConfigDialog : public DialogWindow {
public:
    explicit ConfigDialog(ConfigDialogHost& host) : host_(host) {}

    // Runs the dialog without owner; returns when it closes.
    INT_PTR run(HINSTANCE instance) { return runModal(instance, IDD_CONFIG, nullptr); }
    // Lists the hidden items again (also after the panel hid one while the dialog is open).
    void fillHiddenList();
    ReportList& reportList() { return list_; }

protected:
    int onInitDialog() override;
    bool canClose(INT_PTR result) override;
    INT_PTR onCommand(int id, WPARAM wParam, LPARAM lParam) override;
    INT_PTR onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void deleteSelected();
    void startUpdateCheck();

    ConfigDialogHost& host_;
    ReportList list_;
};

} // namespace nivo
