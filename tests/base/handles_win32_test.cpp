// The owners of Windows resources: what each treats as none, that each frees what it holds, that a
// move hands the resource over, BSTR texts under the GBK code page and the COM threading models.
#include "base/handles_win32.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <thread>

namespace nivo {

namespace {

bool isOpenHandle(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

// Runs `work` on a thread of its own, whose COM is not yet initialised.
template <typename Work> void onFreshThread(Work work)
{
    std::thread thread(work);
    thread.join();
}

} // namespace

TEST(KernelHandle, NullAndInvalidAreNone)
{
    EXPECT_FALSE(KernelHandle());
    EXPECT_FALSE(KernelHandle(INVALID_HANDLE_VALUE));
    KernelHandle file(
        CreateFileA("no-such-dir\\no-such-file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(INVALID_HANDLE_VALUE, file.get());
    EXPECT_FALSE(file);
}

TEST(KernelHandle, ClosesAndMoves)
{
    HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, raw);
    {
        KernelHandle event(raw);
        EXPECT_TRUE(event);
        KernelHandle moved(std::move(event));
        EXPECT_FALSE(event);
        EXPECT_EQ(raw, moved.get());
        EXPECT_TRUE(isOpenHandle(raw));
    }
    EXPECT_FALSE(isOpenHandle(raw));

    KernelHandle released(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    raw = released.release();
    EXPECT_FALSE(released);
    EXPECT_TRUE(isOpenHandle(raw));
    CloseHandle(raw);
}

TEST(KernelHandle, OutParameterClosesTheHandleHeld)
{
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    KernelHandle event(first);
    HANDLE* slot = event.out();
    EXPECT_FALSE(isOpenHandle(first));
    *slot = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(event);
    EXPECT_TRUE(isOpenHandle(event.get()));
}

TEST(GdiOwners, DeleteWhatTheyHold)
{
    HBRUSH raw = CreateSolidBrush(RGB(1, 2, 3));
    {
        GdiObject<HBRUSH> brush(raw);
        EXPECT_EQ(static_cast<DWORD>(OBJ_BRUSH), GetObjectType(raw));
        GdiObject<HBRUSH> moved;
        moved = std::move(brush);
        EXPECT_EQ(raw, moved.get());
    }
    EXPECT_EQ(0u, GetObjectType(raw));

    HMENU menu = CreatePopupMenu();
    MenuHandle ownedMenu(menu);
    ownedMenu.reset();
    EXPECT_FALSE(IsMenu(menu));

    WindowDc screen(nullptr);
    ASSERT_TRUE(screen);
    MemoryDc memory(CreateCompatibleDC(screen.get()));
    ASSERT_TRUE(memory);
    HDC rawMemory = memory.get();
    memory.reset();
    EXPECT_EQ(0u, GetObjectType(rawMemory));

    ICONINFO info{TRUE, 0, 0, CreateBitmap(16, 16, 1, 1, nullptr), CreateBitmap(16, 16, 1, 1, nullptr)};
    IconHandle icon(CreateIconIndirect(&info));
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    EXPECT_TRUE(icon);
}

TEST(Bstr, ConvertsAndOwns)
{
    Bstr text("\xc1\xf7\xc1\xbf");
    ASSERT_NE(nullptr, text.get());
    EXPECT_EQ(2u, text.length());
    EXPECT_EQ(0, std::wcscmp(L"\u6d41\u91cf", text.get()));
    EXPECT_EQ("\xc1\xf7\xc1\xbf", text.narrow().str());
    EXPECT_EQ(0, std::wcscmp(L"wide", Bstr(L"wide").get()));
    EXPECT_EQ(nullptr, Bstr(static_cast<const wchar_t*>(nullptr)).get());

    Bstr moved(std::move(text));
    EXPECT_EQ(nullptr, text.get());
    EXPECT_EQ(2u, moved.length());

    // An out parameter replaces the old text; a null BSTR reads as empty.
    *moved.out() = SysAllocString(L"abc");
    EXPECT_EQ("abc", moved.narrow().str());
    EXPECT_TRUE(narrowFromBstr(nullptr).empty());
    BSTR raw = moved.release();
    EXPECT_EQ(nullptr, moved.get());
    EXPECT_EQ("abc", narrowFromBstr(raw).str());
    SysFreeString(raw);

    // Embedded NULs survive, as a BSTR carries its length.
    Bstr withNul(std::u16string_view(u"a\0b", 3));
    EXPECT_EQ(3u, withNul.narrow().length());
}

TEST(Variant, StartsEmptyAndClearsWhatItHolds)
{
    Variant value;
    EXPECT_EQ(VT_EMPTY, value.value().vt);
    value.get()->vt = VT_BSTR;
    value.get()->bstrVal = Bstr("text").release(); // freed by the variant
    EXPECT_EQ("text", narrowFromBstr(value.value().bstrVal).str());
}

TEST(ComApartment, InitialisesTheModelAskedFor)
{
    onFreshThread([] {
        ComApartment apartment(ComThreading::Multithreaded);
        EXPECT_TRUE(apartment.initialised());
        // The thread is multithreaded now: a single-threaded request leaves it so.
        ComApartment other(ComThreading::SingleThreaded);
        EXPECT_FALSE(other.initialised());
        ComApartment same(ComThreading::Multithreaded);
        EXPECT_TRUE(same.initialised()); // counted; each balanced by its own uninitialisation
    });
    onFreshThread([] {
        {
            ComApartment apartment(ComThreading::SingleThreaded);
            EXPECT_TRUE(apartment.initialised());
            ComApartment other(ComThreading::Multithreaded);
            EXPECT_FALSE(other.initialised());
        }
        // Uninitialised again: the thread may take the other model now.
        ComApartment later(ComThreading::Multithreaded);
        EXPECT_TRUE(later.initialised());
    });
}

} // namespace nivo
