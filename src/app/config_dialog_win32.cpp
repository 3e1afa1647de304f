/*
 * Copies the application's state into the controls when the dialog opens and back when it closes.
 * The hidden list is refilled from the host after a deletion, so its rows follow the host's names,
 * and the Delete button follows the list. The display options live in one flags word that is
 * unpacked into boxes at the start and repacked at the end; the panel is rebuilt only when
 * applyOptionBoxes returns true.
 */
#include "app/config_dialog.h"

#include "app/option_boxes.h"
#include "app/update_services.h"

namespace nivo {

int ConfigDialog::onInitDialog()
{
    setIcons(IDI_PROGRAM);
    setCaption(host_.title().c_str());

    if (list_.attach(item(IDC_HIDDEN_LIST), instance())) {
        list_.insertColumn("", 0, 100);
        list_.addIcon(IDI_HIDDEN_ITEM);
        // The callbacks capture nothing, so the dialog travels along as the pointer given last.
        list_.setCallbacks(
            [](void* dialog) { static_cast<ConfigDialog*>(dialog)->enableItem(IDC_DELETE, true); },
            [](void* dialog) { static_cast<ConfigDialog*>(dialog)->enableItem(IDC_DELETE, false); }, this);
    }
    enableItem(IDC_DELETE, false);

    OptionBoxes boxes = optionBoxesFromFlags(host_.flags());
    checkItem(IDC_SLIDE, boxes.slide);
    checkItem(IDC_ALTERNATIVE_STYLE, boxes.alternativeStyle);
    checkItem(IDC_INTERNET_ADDRESS, boxes.internetAddress);
    checkItem(IDC_PROCESS_NAMES, boxes.processNames);

    String lastCheck = host_.updater() != nullptr ? host_.updater()->lastCheckText() : String();
    setItemText(IDC_AUTO_UPDATE, autoUpdateBoxText(lastCheck.c_str()).c_str());
    // A missing setting counts as 1, so the check is on until someone turns it off.
    checkItem(IDC_AUTO_UPDATE, host_.settings().getInt("AutoUpdate", 1) == 1);

    fillHiddenList();
    return 1;
}

void ConfigDialog::fillHiddenList()
{
    // Without an attached control there is nothing to fill, as after canClose has detached it.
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
        enableItem(IDC_DELETE, true);
        list_.selectItem(0);
    } else {
        enableItem(IDC_DELETE, false);
    }
}

INT_PTR ConfigDialog::onCommand(int id, WPARAM wParam, LPARAM lParam)
{
    switch (id) {
    case IDC_DELETE:
        deleteSelected();
        return 1;
    case IDC_CLOSE:
        close(0);
        return 1;
    case IDC_AUTO_UPDATE:
        // Turning the check on starts one at once; turning it off only counts when the dialog closes.
        if (isItemChecked(IDC_AUTO_UPDATE))
            startUpdateCheck();
        return 1;
    default:
        return DialogWindow::onCommand(id, wParam, lParam);
    }
}

void ConfigDialog::deleteSelected()
{
    char name[260];
    if (!list_.selectedText(name, sizeof name))
        return;
    if (HiddenItemsPart* hidden = host_.hiddenItems())
        hidden->unhide(name);
    // The refill selects the first row again, so pressing Delete repeatedly works down the list.
    fillHiddenList();
    host_.refreshPanel();
}

void ConfigDialog::startUpdateCheck()
{
    // Without an updater no check starts, but the box still counts: canClose saves it.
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
    // A list control reports to its parent through WM_NOTIFY, so its events, selection changes
    // among them, arrive here.
    if (message == WM_NOTIFY)
        return list_.handleNotify(reinterpret_cast<const NMHDR*>(lParam));
    return DialogWindow::onMessage(message, wParam, lParam);
}

bool ConfigDialog::canClose(INT_PTR)
{
    list_.detach();
    host_.settings().setInt("AutoUpdate", isItemChecked(IDC_AUTO_UPDATE) ? 1 : 0);

    OptionBoxes boxes;
    boxes.slide = isItemChecked(IDC_SLIDE);
    boxes.alternativeStyle = isItemChecked(IDC_ALTERNATIVE_STYLE);
    boxes.internetAddress = isItemChecked(IDC_INTERNET_ADDRESS);
    boxes.processNames = isItemChecked(IDC_PROCESS_NAMES);
    std::uint32_t flags = host_.flags();
    if (applyOptionBoxes(flags, boxes)) {
        // The panel is rebuilt with the new options; the dialog is out of the way meanwhile.
        show(SW_HIDE);
        // Close, set, open: the flags change while the panel is down, and showPanel(1) then finds
        // the new ones.
        host_.showPanel(0);
        host_.setFlags(flags);
        host_.showPanel(1);
    }
    return true; // the boxes are applied as the dialog closes, whichever way
}

} // namespace nivo
