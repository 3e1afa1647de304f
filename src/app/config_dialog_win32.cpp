#include "app/config_dialog.h"

#include "app/option_boxes.h"
#include "app/update_services.h"

namespace nivo {

namespace {

constexpr int kProgramIcon = 103;
constexpr int kHiddenItemIcon = 114;

} // namespace

int ConfigDialog::onInitDialog()
{
    setIcons(kProgramIcon);
    setCaption(host_.title().c_str());

    list_.attach(item(kHiddenList), instance());
    list_.insertColumn("", 0, 100);
    list_.addIcon(kHiddenItemIcon);
    list_.setCallbacks([](void* dialog) { static_cast<ConfigDialog*>(dialog)->enableItem(kDelete, true); },
                       [](void* dialog) { static_cast<ConfigDialog*>(dialog)->enableItem(kDelete, false); },
                       this);
    enableItem(kDelete, false);

    OptionBoxes boxes = optionBoxesFromFlags(host_.flags());
    checkItem(kSlide, boxes.slide);
    checkItem(kAlternativeStyle, boxes.alternativeStyle);
    checkItem(kInternetAddress, boxes.internetAddress);
    checkItem(kProcessNames, boxes.processNames);

    String lastCheck = host_.updater() != nullptr ? host_.updater()->lastCheckText() : String();
    setItemText(kAutoUpdate, autoUpdateBoxText(lastCheck.c_str()).c_str());
    checkItem(kAutoUpdate, host_.settings().getInt("AutoUpdate", 1) == 1);

    fillHiddenList();
    return 1;
}

void ConfigDialog::fillHiddenList()
{
    if (!list_.attached())
        return;
    list_.deleteAll();
    if (HiddenItemsPart* hidden = host_.hiddenItems()) {
        // The control keeps itself sorted.
        for (const String& name : hidden->names())
            list_.insertItem(name.c_str(), 0, list_.itemCount());
    }
    list_.autoSizeColumns();
    if (list_.itemCount() > 0) {
        enableItem(kDelete, true);
        list_.selectItem(0);
    } else {
        enableItem(kDelete, false);
    }
}

INT_PTR ConfigDialog::onCommand(int id, WPARAM wParam, LPARAM lParam)
{
    switch (id) {
    case kDelete:
        deleteSelected();
        return 1;
    case kClose:
        close(0);
        return 1;
    case kAutoUpdate:
        // Turning the check on starts one at once; turning it off only counts when the dialog closes.
        if (isItemChecked(kAutoUpdate))
            startUpdateCheck();
        return 1;
    default:
        return DialogWindow::onCommand(id, wParam, lParam);
    }
}

void ConfigDialog::deleteSelected()
{
    char name[260];
    if (list_.selectedText(name, sizeof name) == 0)
        return;
    if (HiddenItemsPart* hidden = host_.hiddenItems())
        hidden->unhide(name);
    fillHiddenList();
    host_.refreshPanel();
}

void ConfigDialog::startUpdateCheck()
{
    UpdatePart* updater = host_.updater();
    if (updater == nullptr)
        return;
    UpdateCheckRequest request;
    request.url = configuredUpdateUrl(&host_.settings());
    request.window = window();
    updater->start(request);
}

INT_PTR ConfigDialog::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY)
        return list_.handleNotify(reinterpret_cast<const NMHDR*>(lParam));
    return DialogWindow::onMessage(message, wParam, lParam);
}

int ConfigDialog::canClose(INT_PTR)
{
    list_.detach();
    host_.settings().setInt("AutoUpdate", isItemChecked(kAutoUpdate) ? 1 : 0);

    OptionBoxes boxes;
    boxes.slide = isItemChecked(kSlide);
    boxes.alternativeStyle = isItemChecked(kAlternativeStyle);
    boxes.internetAddress = isItemChecked(kInternetAddress);
    boxes.processNames = isItemChecked(kProcessNames);
    std::uint32_t flags = host_.flags();
    if (applyOptionBoxes(flags, boxes)) {
        // The panel is rebuilt with the new options; the dialog is out of the way meanwhile.
        show(SW_HIDE);
        host_.showPanel(0);
        host_.setFlags(flags);
        host_.showPanel(1);
    }
    return 1;
}

} // namespace nivo
