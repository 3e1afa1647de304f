// Subclass chaining and the one-per-tag rule on a real window.
#include "base/window_subclass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

namespace {

constexpr UINT kAnswered = WM_APP + 40; // answered by the first subclass
constexpr UINT kPassedOn = WM_APP + 41; // reaches the window's own procedure
// The tags reappear in hexadecimal in the property names that the tests look up, such as 74657331.
constexpr std::uint32_t kFirstTag = 0x74657331;
constexpr std::uint32_t kSecondTag = 0x74657332;

// Shared by the recorders of a test, so the order of the names is the order in which the
// subclasses were called.
struct Trace {
    std::vector<std::string> calls;
};

// The 7 shows that a message passed through the subclasses and that its result came back
// unchanged.
LRESULT CALLBACK ownProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kPassedOn)
        return 7;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Handed to install as user data, so it must outlive the subclass. An answer of 0 means the
// message is passed on.
struct Recorder {
    const char* name;
    Trace* trace;
    LRESULT answer;
};

// Returning 1 ends the chain with *result as the answer; returning 0 lets the next procedure have
// the message.
int record(HWND, UINT message, WPARAM, LPARAM, LRESULT* result, void* userData)
{
    auto* recorder = static_cast<Recorder*>(userData);
    // The window also gets messages from the system, which would otherwise spoil the expected call
    // list.
    if (message != kAnswered && message != kPassedOn)
        return 0;
    recorder->trace->calls.push_back(recorder->name);
    if (message == kAnswered && recorder->answer != 0) {
        *result = recorder->answer;
        return 1;
    }
    return 0;
}

class WindowSubclassTest : public testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = ownProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "NivoSubclassTest";
        // The class stays registered after the first test, so later calls fail; the window check
        // below decides.
        RegisterClassA(&windowClass);
        window = CreateWindowExA(0, "NivoSubclassTest", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 windowClass.hInstance, nullptr);
        ASSERT_NE(nullptr, window);
    }
    // The subclasses are locals of the test body and are gone before the window is destroyed.
    void TearDown() override { DestroyWindow(window); }

    HWND window = nullptr;
    Trace trace;
};

} // namespace

TEST_F(WindowSubclassTest, SecondSubclassOfOneTagIsRefusedAndTheFirstStays)
{
    Recorder first{"first", &trace, 11};
    Recorder second{"second", &trace, 22};
    WindowSubclass<kFirstTag> a;
    WindowSubclass<kFirstTag> b;
    ASSERT_EQ(1, a.install(window, record, &first));
    EXPECT_EQ(0, b.install(window, record, &second));
    // The property holds the address of the installed object, and the refused install has not
    // replaced it.
    EXPECT_EQ(&a, GetPropA(window, "_C_SubClassing_Property_74657331"));
    EXPECT_EQ(11, SendMessageA(window, kAnswered, 0, 0));
    EXPECT_EQ(std::vector<std::string>{"first"}, trace.calls);
}

TEST_F(WindowSubclassTest, SubclassesOfDifferentTagsChainLatestFirst)
{
    auto original = GetWindowLongPtrA(window, GWLP_WNDPROC);
    Recorder first{"first", &trace, 11};
    Recorder second{"second", &trace, 0}; // passes everything on
    WindowSubclass<kFirstTag> a;
    WindowSubclass<kSecondTag> b;
    ASSERT_EQ(1, a.install(window, record, &first));
    ASSERT_EQ(1, b.install(window, record, &second));

    // The second subclass sees the message first and passes it on, then the first answers 11.
    EXPECT_EQ(11, SendMessageA(window, kAnswered, 0, 0));
    EXPECT_EQ(7, SendMessageA(window, kPassedOn, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"second", "first", "second", "first"}), trace.calls);

    // Released in reverse order of installation, since b was placed on top of a.
    b.release();
    a.release();
    EXPECT_EQ(original, GetWindowLongPtrA(window, GWLP_WNDPROC));
    EXPECT_EQ(nullptr, GetPropA(window, "_C_SubClassing_Property_74657331"));
    EXPECT_EQ(nullptr, GetPropA(window, "_C_SubClassing_Property_74657332"));
    // After release the same tag may be installed again.
    EXPECT_EQ(1, a.install(window, record, &first));
}

} // namespace nivo
