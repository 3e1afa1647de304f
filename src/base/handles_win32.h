#pragma once
// Owners of Windows resources: kernel handles, GDI objects, icons, menus, image lists, device
// contexts, BSTR and VARIANT values, and COM on a thread. Each frees what it holds when it goes; none can be
// copied. Windows only.
#include "base/code_page.h"
#include "base/string.h"

#include <windows.h>
// after windows.h, which they need
#include <commctrl.h>
#include <objbase.h>
#include <oleauto.h>

#include <string_view>
#include <utility>

namespace nivo {

// One handle of the kind `Traits` describes: its type, its "none" value, which values are real
// handles and how one is freed.
template <typename Traits> class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return Traits::valid(handle_); }
    // Frees the handle held and holds `handle` instead.
    void reset(Handle handle = Traits::kNone)
    {
        if (Traits::valid(handle_))
            Traits::free(handle_);
        handle_ = handle;
    }
    Handle release() { return std::exchange(handle_, Traits::kNone); }
    // Frees the handle held; for functions that hand out a handle through a pointer.
    Handle* out()
    {
        reset();
        return &handle_;
    }

private:
    Handle handle_ = Traits::kNone;
};

// Kernel handles, closed with CloseHandle. "None" is either null or INVALID_HANDLE_VALUE, as the
// functions answer it (CreateFile and CreateToolhelp32Snapshot the latter); neither is closed.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static constexpr HANDLE kNone = nullptr;
    static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void free(HANDLE handle) { CloseHandle(handle); }
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

// The handles below are "none" when null.
template <typename Type, auto Free> struct NullIsNoneTraits {
    using Handle = Type;
    static constexpr Type kNone = nullptr;
    static bool valid(Type handle) { return handle != nullptr; }
    static void free(Type handle) { Free(handle); }
};
// A font, brush, pen or bitmap, deleted with DeleteObject. It must not be selected into a device
// context when it goes.
template <typename Object> using GdiObject = UniqueHandle<NullIsNoneTraits<Object, DeleteObject>>;
using IconHandle = UniqueHandle<NullIsNoneTraits<HICON, DestroyIcon>>;
// A menu that no window holds (a window destroys its own menu).
using MenuHandle = UniqueHandle<NullIsNoneTraits<HMENU, DestroyMenu>>;
using ImageListHandle = UniqueHandle<NullIsNoneTraits<HIMAGELIST, ImageList_Destroy>>;
// A memory device context (CreateCompatibleDC), deleted with DeleteDC.
using MemoryDc = UniqueHandle<NullIsNoneTraits<HDC, DeleteDC>>;

// The device context of a window, or of the screen for no window, released with ReleaseDC.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc()
    {
        if (dc_ != nullptr)
            ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;

    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// The narrow text of a BSTR (a null BSTR is empty).
inline String narrowFromBstr(const wchar_t* text)
{
    String result;
    if (text != nullptr) {
        const auto* data = reinterpret_cast<const char16_t*>(text);
        result.assignUtf16(std::u16string_view(data, SysStringLen(const_cast<BSTR>(text))));
    }
    return result;
}

// A BSTR, freed with SysFreeString. The text constructors leave it null when there is no memory.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view narrow) : Bstr(std::u16string_view(narrowToUtf16(narrow))) {}
    explicit Bstr(std::u16string_view text)
        : value_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                   static_cast<UINT>(text.size())))
    {
    }
    explicit Bstr(const wchar_t* text) : value_(SysAllocString(text)) {} // null for a null text
    ~Bstr() { SysFreeString(value_); }
    Bstr(Bstr&& other) noexcept : value_(other.release()) {}
    Bstr& operator=(Bstr&& other) noexcept
    {
        if (this != &other) {
            SysFreeString(value_);
            value_ = other.release();
        }
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const { return value_; }
    // Frees the text held; for [out] parameters.
    BSTR* out()
    {
        SysFreeString(std::exchange(value_, nullptr));
        return &value_;
    }
    BSTR release() { return std::exchange(value_, nullptr); } // the caller owns the text afterwards
    std::size_t length() const { return SysStringLen(value_); }
    String narrow() const { return narrowFromBstr(value_); }

private:
    BSTR value_ = nullptr;
};

// A VARIANT, initialised empty and cleared (which frees what it holds) when it goes.
class Variant {
public:
    Variant() { VariantInit(&value_); }
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT* get() { return &value_; }
    const VARIANT& value() const { return value_; }

private:
    VARIANT value_;
};

// The threading model of a thread's COM.
enum class ComThreading {
    SingleThreaded, // COINIT_APARTMENTTHREADED, as CoInitialize
    Multithreaded,  // COINIT_MULTITHREADED
};

// COM for the calling thread in the model asked for (OLE1 DDE disabled), uninitialised when the object
// goes if it was initialised here. A thread already in the other model keeps it: then nothing is
// initialised, and `initialised()` is false. A single-threaded request that is refused for another
// reason is tried once more as plain CoInitialize.
class ComApartment {
public:
    explicit ComApartment(ComThreading threading)
    {
        const bool single = threading == ComThreading::SingleThreaded;
        HRESULT result = CoInitializeEx(nullptr, (single ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED) |
                                                     COINIT_DISABLE_OLE1DDE);
        if (single && FAILED(result) && result != RPC_E_CHANGED_MODE)
            result = CoInitialize(nullptr);
        initialised_ = SUCCEEDED(result);
    }
    ~ComApartment()
    {
        if (initialised_)
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool initialised() const { return initialised_; }

private:
    bool initialised_ = false;
};

} // namespace nivo
