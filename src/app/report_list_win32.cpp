/*
 * Drives a report-view list control through window messages and reports selection changes to its
 * owner. `attach` comes first: it claims the control, gives it two empty image lists and applies
 * the theme, and the other methods send their messages to the handle it stores. Icons are added
 * before the items that refer to them by index, and columns are sized once their contents are in.
 * Selection changes come back when the owner dialog hands its WM_NOTIFY to `handleNotify`, which
 * runs the callbacks. `detach` undoes `attach` and also runs from the destructor.
 */
#include "app/report_list.h"

#include <algorithm>

namespace nivo {

namespace {

// The subclass only marks the control as taken, so that a second wrapper cannot attach to it.
int passOn(HWND, UINT, WPARAM, LPARAM, LRESULT*, void*)
{
    return 0;
}

// Has room for 10 images at first and grows by 10 at a time. The system metrics match the sizes in
// which addIcon loads its icons.
HIMAGELIST createImageList(int widthMetric, int heightMetric)
{
    return ImageList_Create(GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric),
                            ILC_COLOR32 | ILC_MASK, 10, 10);
}

} // namespace

bool ReportList::attach(HWND list, HINSTANCE instance)
{
    // The order matters: a null list or a wrapper already in use is turned down before `install`
    // can touch the existing subclass.
    if (list == nullptr || list_ != nullptr || subclass_.install(list, passOn, this) == 0)
        return false;
    list_ = list;
    instance_ = instance;
    smallImages_.reset(createImageList(SM_CXSMICON, SM_CYSMICON));
    largeImages_.reset(createImageList(SM_CXICON, SM_CYICON));
    SendMessageA(list_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(smallImages_.get()));
    SendMessageA(list_, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(largeImages_.get()));
    setTheme(L"explorer");
    return true;
}

void ReportList::detach()
{
    // Makes a second call harmless, such as the destructor's after an explicit detach.
    if (list_ == nullptr)
        return;
    subclass_.release();
    // The control must let go of the image lists before they are destroyed.
    SendMessageA(list_, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    SendMessageA(list_, LVM_SETIMAGELIST, LVSIL_NORMAL, 0);
    smallImages_.reset();
    largeImages_.reset();
    // Needs both `list_` and the theme library, so it comes before the two are let go. A null name
    // brings back the control's usual theme.
    setTheme(nullptr);
    themes_.unload();
    list_ = nullptr;
}

void ReportList::setTheme(const wchar_t* name)
{
    using SetWindowThemeFunction = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    // Looked up at run time because systems without visual styles lack the function; the list then
    // keeps its plain look.
    if (!themes_.loaded())
        themes_.load("uxtheme.dll");
    if (auto setWindowTheme = themes_.function<SetWindowThemeFunction>("SetWindowTheme"))
        setWindowTheme(list_, name, nullptr);
}

int ReportList::insertColumn(const char* text, int index, int width)
{
    LVCOLUMNA column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<char*>(text); // not written by an insertion
    return static_cast<int>(SendMessageA(list_, LVM_INSERTCOLUMNA, index, reinterpret_cast<LPARAM>(&column)));
}

int ReportList::addIcon(int iconId)
{
    auto load = [&](int widthMetric, int heightMetric) {
        return static_cast<HICON>(LoadImageA(instance_, MAKEINTRESOURCEA(iconId), IMAGE_ICON,
                                             GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric),
                                             LR_DEFAULTCOLOR));
    };
    const IconHandle small(load(SM_CXSMICON, SM_CYSMICON));
    const IconHandle large(load(SM_CXICON, SM_CYICON));
    // The image lists keep copies.
    const int index = small ? ImageList_AddIcon(smallImages_.get(), small.get()) : -1;
    if (large)
        ImageList_AddIcon(largeImages_.get(), large.get());
    // The small list's index stands for both lists, which holds as long as they receive the same
    // icons in the same order.
    return index;
}

void ReportList::setCallbacks(SelectionCallback itemSelected, SelectionCallback nothingSelected,
                              void* userData)
{
    itemSelected_ = itemSelected;
    nothingSelected_ = nothingSelected;
    userData_ = userData;
}

void ReportList::deleteAll()
{
    SendMessageA(list_, LVM_DELETEALLITEMS, 0, 0);
}

int ReportList::insertItem(const char* text, int image, int position)
{
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = position;
    item.pszText = const_cast<char*>(text); // not written by an insertion
    // An index as returned by addIcon.
    item.iImage = image;
    return static_cast<int>(SendMessageA(list_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
}

// Widens each column to its contents or its heading, whichever needs more. The control only tells
// a fitted width after applying it, so both fits are set and read back: contents of 120 and a
// heading of 80 give 120. Without a header the count is 0 and no column changes.
void ReportList::autoSizeColumns()
{
    HWND header = reinterpret_cast<HWND>(SendMessageA(list_, LVM_GETHEADER, 0, 0));
    int columns = header != nullptr ? static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    // Keeps the three width changes per column from showing.
    SendMessageA(list_, WM_SETREDRAW, FALSE, 0);
    for (int column = 0; column < columns; ++column) {
        SendMessageA(list_, LVM_SETCOLUMNWIDTH, column, LVSCW_AUTOSIZE);
        int contents = static_cast<int>(SendMessageA(list_, LVM_GETCOLUMNWIDTH, column, 0));
        // For the last column this also takes up the width left over in the control.
        SendMessageA(list_, LVM_SETCOLUMNWIDTH, column, LVSCW_AUTOSIZE_USEHEADER);
        int withHeader = static_cast<int>(SendMessageA(list_, LVM_GETCOLUMNWIDTH, column, 0));
        SendMessageA(list_, LVM_SETCOLUMNWIDTH, column, std::max(contents, withHeader));
    }
    SendMessageA(list_, WM_SETREDRAW, TRUE, 0);
    // Turning redraw back on does not repaint what changed meanwhile.
    InvalidateRect(list_, nullptr, TRUE);
}

int ReportList::itemCount() const
{
    return static_cast<int>(SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0));
}

void ReportList::selectItem(int index)
{
    LVITEMA item{};
    // Only the bits in the mask change. The control announces a change with LVN_ITEMCHANGED, so a
    // callback may run before this method returns.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list_, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
    SendMessageA(list_, LVM_ENSUREVISIBLE, index, FALSE);
}

bool ReportList::selectedText(char* buffer, int size) const
{
    if (buffer == nullptr || size <= 0)
        return false;
    // The caller gets an empty string, not old contents, when nothing is selected.
    buffer[0] = '\0';
    // Searching from -1 includes the first item; with several selected, the lowest index wins.
    int index =
        static_cast<int>(SendMessageA(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (index < 0)
        return false;
    LVITEMA item{};
    item.iSubItem = 0;
    item.pszText = buffer;
    item.cchTextMax = size;
    SendMessageA(list_, LVM_GETITEMTEXTA, index, reinterpret_cast<LPARAM>(&item));
    return true;
}

LRESULT ReportList::handleNotify(const NMHDR* header)
{
    if (header == nullptr || list_ == nullptr || header->hwndFrom != list_ || header->code != LVN_ITEMCHANGED)
        return 0;
    // The cast is valid only after the code check above: for LVN_ITEMCHANGED the header is the
    // start of an NMLISTVIEW.
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    const UINT selection = LVIS_FOCUSED | LVIS_SELECTED;
    // The exclusive-or keeps the bits that differ. Focused is 1 and selected is 2, so going from 0
    // to 3 or from 3 to 0 counts, while a change in another state bit alone does not.
    const bool touchesSelection =
        (change->uChanged & LVIF_STATE) != 0 && ((change->uNewState ^ change->uOldState) & selection) != 0;
    if (touchesSelection) {
        // Whatever the new state: Delete stays enabled after a click on empty space.
        if (itemSelected_ != nullptr)
            itemSelected_(userData_);
    } else if ((GetWindowLongPtrA(list_, GWL_STYLE) & LVS_SINGLESEL) != 0 && nothingSelected_ != nullptr) {
        nothingSelected_(userData_);
    }
    return 0;
}

} // namespace nivo
