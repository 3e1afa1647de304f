/*
 * Links a callback into a window's procedure chain through a record stored as a window property.
 * Installing saves the old procedure, dispatch finds the record by tag and offers the callback
 * each message first, and release puts the old procedure back.
 */
#include "base/window_subclass.h"

#include "base/window_rules.h"

namespace nivo {

int WindowSubclassBase::install(HWND window, SubclassCallback callback, void* userData)
{
    SubclassPropertyName name(tag_);
    // A non-null previous procedure marks this object as in use, so it serves one window at a
    // time.
    if (window == nullptr || previous_ != nullptr || GetPropA(window, name.c_str()) != nullptr)
        return 0;
    window_ = window;
    callback_ = callback;
    userData_ = userData;
    // The record must be findable before the first message through the new procedure.
    SetPropA(window, name.c_str(), this);
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure_)));
    // Failure takes the property back, leaving the tag free for another install.
    if (previous_ == nullptr) {
        RemovePropA(window, name.c_str());
        window_ = nullptr;
        return 0;
    }
    return 1;
}

void WindowSubclassBase::release()
{
    if (previous_ == nullptr)
        return;
    // The procedure goes back before the property, so no message reaches dispatch without its
    // record.
    SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    RemovePropA(window_, SubclassPropertyName(tag_).c_str());
    previous_ = nullptr;
    window_ = nullptr;
}

LRESULT WindowSubclassBase::dispatch(std::uint32_t tag, HWND window, UINT message, WPARAM wParam,
                                     LPARAM lParam)
{
    auto* self = static_cast<WindowSubclassBase*>(GetPropA(window, SubclassPropertyName(tag).c_str()));
    if (self == nullptr || self->previous_ == nullptr)
        return 0;
    // Kept before the callback runs: the callback may release the subclass.
    WNDPROC previous = self->previous_;
    LRESULT result = 0;
    // Only a result of exactly 1 ends the message here; the record is not read after the callback
    // returns.
    if (self->callback_ != nullptr &&
        self->callback_(window, message, wParam, lParam, &result, self->userData_) == 1)
        return result;
    return CallWindowProcA(previous, window, message, wParam, lParam);
}

} // namespace nivo
