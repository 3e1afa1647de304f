#pragma once
// ReportList: the program's wrapper of a report-view list control, with small and large image lists,
// the "explorer" visual theme where the system has one, and selection callbacks. Windows only.
#include "base/dynamic_library.h"
#include "base/handles_win32.h"
#include "base/window_subclass.h"

#include <windows.h>

#include <commctrl.h>

namespace nivo {

class ReportList {
public:
    using SelectionCallback = void (*)(void* userData);

    ReportList() = default;
    ~ReportList() { detach(); }
    ReportList(const ReportList&) = delete;
    ReportList& operator=(const ReportList&) = delete;

    // False when the control is missing or another wrapper already has it.
    [[nodiscard]] bool attach(HWND list, HINSTANCE instance);
    void detach();
    bool attached() const { return list_ != nullptr; }

    int insertColumn(const char* text, int index, int width);
    // The icon goes into both image lists; its index, or -1.
    int addIcon(int iconId);
    void setCallbacks(SelectionCallback itemSelected, SelectionCallback nothingSelected, void* userData);
    void deleteAll();
    int insertItem(const char* text, int image, int position);
    void autoSizeColumns();
    int itemCount() const;
    void selectItem(int index);
    // Copies the selected item's text (at most `size` - 1 bytes); false when nothing is selected.
    [[nodiscard]] bool selectedText(char* buffer, int size) const;
    // For WM_NOTIFY of the owner dialog.
    LRESULT handleNotify(const NMHDR* header);

private:
    void setTheme(const wchar_t* name);

    HWND list_ = nullptr;
    HINSTANCE instance_ = nullptr;
    ImageListHandle smallImages_;
    ImageListHandle largeImages_;
    WindowSubclass<subclass_tag::kReportList> subclass_;
    DynamicLibrary themes_;
    SelectionCallback itemSelected_ = nullptr;
    SelectionCallback nothingSelected_ = nullptr;
    void* userData_ = nullptr;
};

} // namespace nivo
