// HttpClient over the real WinINet against a python3 server on 127.0.0.1.
#include "http/http_client.h"

#include "http/local_http_server_win32.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace nivo {
namespace {

using fakes::LocalHttpServer;
using fakes::ScratchDirectory;

// Runs an HttpClient against a server process on the local machine and checks both what the client
// returns and what the server received. Every test gets its own server and client, because gtest
// builds the fixture anew, so a cancel, a time-out or queued form parts cannot leak into the next
// test. The server's working directory is the second channel: files written there are served, and
// what was posted is read back from it.
class HttpClientWinInet : public ::testing::Test {
protected:
    // A failed assertion here skips the test body. The server counts as running once its port file
    // was read; the constructor polls for it up to 200 times, 50 ms apart.
    void SetUp() override { ASSERT_TRUE(server_.running()) << "the python3 test server did not start"; }

    LocalHttpServer server_;
    HttpClient client_;
};

TEST_F(HttpClientWinInet, GetAnswersByStatusAndMaximum)
{
    // A maximum of 0 sets no limit: /text arrives with all its 26 characters. With a maximum of 10
    // the reply is cut to ten characters and the call still succeeds.
    const struct {
        const char* path;
        std::uint32_t maximum;
        bool result;
        const char* reply;
    } cases[] = {
        {"/text", 0, true, "Hello from the test server"},
        {"/partial", 0, true, "partial body"},
        {"/missing", 0, false, ""},
        {"/empty", 0, true, ""},
        {"/long", 10, true, "0123456789"},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so that the failing and the empty case prove that get() empties the
        // reply rather than leaving it alone.
        String reply("stale");
        EXPECT_EQ(c.result, client_.get(server_.url(c.path).c_str(), "AutoUpdate", reply, c.maximum, nullptr,
                                        acceptAllEvents, nullptr))
            << c.path;
        EXPECT_EQ(c.reply, reply.str()) << c.path;
    }
}

TEST_F(HttpClientWinInet, DownloadWritesTheFileOrLeavesNone)
{
    // The length must be given: without it the string would end at the zero byte after "MZ", 2
    // bytes instead of 11.
    server_.write("files/Nivo.exe", std::string("MZ\0\x01payload", 11));
    const struct {
        const char* path;
        bool result;
    } cases[] = {
        {"/files/Nivo.exe", true},
        {"/files/absent.exe", false}, // 404
        {"/truncated", false},        // announced 1000 bytes, sent 500
        {"/empty", false},
    };
    for (const auto& c : cases) {
        ScratchDirectory directory("wininet");
        const String destination = directory / "Nivo_new.exe";
        {
            // An older file already lies at the destination. Success must replace its content, and
            // failure must leave no file at all, not even this one. The inner scope ends the
            // File's life before the download begins.
            File old;
            ASSERT_EQ(1, old.open(destination.c_str(), FileMode::WriteCreate));
            ASSERT_EQ(1, old.write("old", 3));
        }
        DownloadRequest request;
        request.url = server_.url(c.path).c_str();
        request.agent = "AutoUpdate";
        request.destination = destination;
        request.callback = acceptAllEvents;
        request.headers = "Accept: */*\r\n\r\n";
        EXPECT_EQ(c.result, client_.download(request)) << c.path;
        if (c.result) {
            std::string data;
            ASSERT_TRUE(readWholeFile(destination.c_str(), data));
            EXPECT_EQ(std::string("MZ\0\x01payload", 11), data);
        } else {
            EXPECT_FALSE(fileExists(destination.c_str())) << c.path;
        }
    }
}

// Wine's WinINet ends such a wait neither when a handle is closed nor by a time-out set on the root
// handle; the transfer stops waiting all the same.
TEST_F(HttpClientWinInet, CancelEndsTransfersThatASilentServerHolds)
{
    ScratchDirectory directory("silent");
    const auto silentGet = [&] {
        String reply;
        return client_.get(server_.url("/silent").c_str(), "AutoUpdate", reply);
    };
    const auto silentDownload = [&] {
        DownloadRequest request;
        request.url = server_.url("/silent").c_str();
        request.destination = directory / "silent_new.exe";
        return client_.download(request);
    };
    const struct {
        const char* name;
        std::function<bool()> transfer;
    } cases[] = {{"get", silentGet}, {"download", silentDownload}};
    for (const auto& c : cases) {
        // The same client serves both rounds, so the cancel of the round before has to be lifted
        // first; otherwise the download could fail without ever having waited.
        client_.resume();
        // Starts as true, so that the false expected below can only come from the transfer.
        std::atomic<bool> result{true};
        std::thread transfer([&] { result = c.transfer(); });
        Sleep(1000); // connected by then, waiting for the answer
        // Taken after the sleep, so that only the time from cancel to the end of the thread
        // counts. The unsigned difference stays right even if the tick count wraps to 0 in
        // between.
        const DWORD before = GetTickCount();
        client_.cancel();
        transfer.join();
        EXPECT_LT(GetTickCount() - before, 5000u) << c.name;
        EXPECT_FALSE(result.load()) << c.name;
    }
    EXPECT_FALSE(fileExists((directory / "silent_new.exe").c_str()));
    // After resume() the cancelled client must be usable for an ordinary request again.
    client_.resume();
    String reply;
    EXPECT_TRUE(client_.get(server_.url("/text").c_str(), "AutoUpdate", reply));
}

// The receive time-out alone ends the wait, with no cancel.
TEST_F(HttpClientWinInet, ASilentServerIsGivenUpAfterTheReceiveTimeOut)
{
    client_.setReceiveTimeout(2000);
    String reply;
    const DWORD before = GetTickCount();
    EXPECT_FALSE(client_.get(server_.url("/silent").c_str(), "AutoUpdate", reply));
    const DWORD waited = GetTickCount() - before;
    // The lower bound tells a real wait from a request that fails at once; both bounds leave room
    // around the 2000 ms set above.
    EXPECT_GE(waited, 1500u);
    EXPECT_LT(waited, 6000u);
}

TEST_F(HttpClientWinInet, PostFormArrivesByteForByte)
{
    ScratchDirectory directory("post");
    const String file = directory / "Nivo_Debug.txt";
    {
        File out;
        ASSERT_EQ(1, out.open(file.c_str(), FileMode::WriteCreate));
        // 12 bytes with a zero byte in the middle, so the body is right only if the file is sent
        // by length and not as a C string.
        ASSERT_EQ(1, out.write("crash\0text\r\n", 12));
    }
    // The parts wait in the client until postForm() sends them, in the order they were added. The
    // check of pendingParts() at the end shows that a successful post uses them up.
    ASSERT_TRUE(client_.addFormField("id", "0123456789ABCDEF"));
    ASSERT_TRUE(client_.addFormFile("debug", file.c_str()));
    String reply;
    HttpRequest post;
    post.host = "127.0.0.1";
    post.object = "/post";
    post.reply = &reply;
    post.port = static_cast<std::uint16_t>(server_.port());
    ASSERT_TRUE(client_.postForm(post));
    // In a multipart body each delimiter line is the boundary from the Content-Type header with
    // two more dashes in front; the last one also has two behind it.
    const std::string delimiter = "-------------------------------1234567890123";
    const std::string expected =
        delimiter + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n0123456789ABCDEF\r\n" +
        delimiter +
        "\r\nContent-Disposition: form-data; name=\"debug\"; filename=\"Nivo_Debug.txt\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string("crash\0text\r\n", 12) + "\r\n" + delimiter + "--\r\n";
    EXPECT_EQ(expected, server_.read("post.bin"));
    EXPECT_EQ("stored " + std::to_string(expected.size()), reply.str());
    const std::string headers = server_.read("post-headers.txt");
    EXPECT_NE(std::string::npos,
              headers.find(
                  "Content-Type: multipart/form-data; boundary=-----------------------------1234567890123"))
        << headers;
    EXPECT_NE(std::string::npos, headers.find("Content-Length: " + std::to_string(expected.size())))
        << headers;
    EXPECT_TRUE(client_.pendingParts().empty());
}

} // namespace
} // namespace nivo
