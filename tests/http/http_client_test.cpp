// HttpClient's transfer rules and multipart body against a scripted internet API.
#include "http/http_client.h"

#include "http/fake_internet.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nivo {
namespace {

using fakes::FakeAnswer;
using fakes::FakeInternet;
using fakes::ScratchDirectory;

// The client owns its API; the test keeps a view of it.
struct Client {
    // `fake` is declared before `http` and so is set first; the client's constructor depends on
    // that. HttpClient then owns the object, and the pointer is good only while `http` lives, so
    // nothing here deletes it.
    Client() : fake(new FakeInternet), http(std::unique_ptr<InternetApi>(fake)) {}
    FakeInternet* fake;
    HttpClient http;
};

// As multipart bodies require, this is the boundary named in the Content-Type header with two more
// dashes in front. A change to one has to be made to the other.
const std::string kDelimiter = "-------------------------------1234567890123";
const std::string kClosing = kDelimiter + "--\r\n";

// The blank line ends the part's headers. The final line break belongs to the delimiter that
// follows, not to the value.
std::string fieldPart(const std::string& name, const std::string& value)
{
    return kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The problem report's post: no agent, no window, port 80.
HttpRequest reportPost(String& reply)
{
    HttpRequest post;
    post.host = "127.0.0.1";
    post.object = "/report.php";
    // The client writes the reply through this pointer, so the caller's string has to outlive the
    // post.
    post.reply = &reply;
    return post;
}

std::string readFile(const String& path)
{
    std::string data;
    EXPECT_TRUE(readWholeFile(path.c_str(), data)) << path.c_str();
    return data;
}

TEST(HttpClientGet, StatusBodyMaximumAndFlags)
{
    const std::string hundred(100, 'h');
    const struct {
        const char* url;
        HttpEventCallback callback;
        FakeAnswer answer;
        // 0 means that the caller sets no maximum. A maximum shortens the reply without failing
        // it: 100 bytes with a maximum of 10 give the first 10 and a true result.
        std::uint32_t maximum;
        bool result;
        std::string reply;
        std::uint32_t flags;
    } cases[] = {
        {"http://h/ok", nullptr, {200, "hello", -1}, 0, true, "hello", 0x84080B00},
        {"HTTPS://h/ok", nullptr, {206, "part", -1}, 0, true, "part", 0x84880B00},          // secure
        {"http://h/ok", acceptAllEvents, {200, "hello", -1}, 0, true, "hello", 0x84000B00}, // cookies allowed
        {"http://h/missing", nullptr, {404, "not here", -1}, 0, false, "", 0x84080B00},
        {"http://h/empty", nullptr, {200, "", 0}, 0, true, "", 0x84080B00},
        {"http://h/long", nullptr, {200, hundred, -1}, 10, true, std::string(10, 'h'), 0x84080B00},
    };
    for (const auto& c : cases) {
        Client client;
        client.fake->answers[std::strchr(c.url + 8, '/')] = {c.answer}; // by object
        // The old text has to be gone afterwards even on failure: the 404 case expects an empty
        // reply.
        String reply("stale");
        EXPECT_EQ(c.result, client.http.get(c.url, "agent", reply, c.maximum, nullptr, c.callback, nullptr))
            << c.url;
        EXPECT_EQ(c.reply, reply.str()) << c.url;
        ASSERT_EQ(1u, client.fake->flags.size());
        // The rows differ in two bits. The secure address adds 0x00800000, and the callback that
        // accepts cookies takes 0x00080000 away.
        EXPECT_EQ(c.flags, client.fake->flags[0]) << c.url;
        EXPECT_EQ("Accept: */*\r\n\r\n", client.fake->headers[0]);
        EXPECT_EQ(0u, client.fake->openHandles()) << c.url;
        EXPECT_EQ(1, client.fake->loads);
        EXPECT_EQ(1, client.fake->unloads);
        if (c.maximum != 0) {
            for (std::uint32_t asked : client.fake->readSizes)
                EXPECT_LE(asked, c.maximum);
        }
    }
}

TEST(HttpClientGet, ProxyAuthenticationIsRetriedOnce)
{
    // A 407 leads to the login dialog, and only kErrorForceRetry from it makes the client send
    // again. In the last case the second sending meets another 407: the client gives up there, so
    // the 200 stays unused and two sendings are counted, not three.
    const struct {
        std::vector<FakeAnswer> answers;
        std::uint32_t dialogAnswer;
        bool result;
        std::size_t sendings;
    } cases[] = {
        {{{407, "", -1}, {200, "after login", -1}}, wininet::kErrorForceRetry, true, 2},
        {{{407, "", -1}, {200, "after login", -1}}, 0, false, 1}, // the user cancelled
        {{{407, "", -1}, {407, "", -1}, {200, "never", -1}}, wininet::kErrorForceRetry, false, 2},
    };
    for (const auto& c : cases) {
        Client client;
        client.fake->answers["/p"] = c.answers;
        client.fake->dialogAnswer = c.dialogAnswer;
        String reply;
        EXPECT_EQ(c.result, client.http.get("http://h/p", "agent", reply));
        EXPECT_EQ(1u, client.fake->openedUrls.size()); // sent again on the same request
        EXPECT_EQ(c.sendings, client.fake->headers.size());
        EXPECT_EQ(0u, client.fake->openHandles());
    }
}

TEST(HttpClientGet, WithoutTheInternetApiNothingHappens)
{
    Client client;
    client.fake->available = false;
    String reply("stale");
    // When the library can't be loaded, get() fails before any request is opened, yet it still
    // clears the stale reply. A client without an API object fails in the same way.
    EXPECT_FALSE(client.http.get("http://h/ok", "agent", reply));
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(client.fake->openedUrls.empty());
    HttpClient none(nullptr);
    EXPECT_FALSE(none.get("http://h/ok", "agent", reply));
}

TEST(HttpClientDownload, WritesTheFileOrLeavesNone)
{
    // A download is stricter than a GET: an empty body counts as a failure here, though get()
    // accepts it. An announced length has to be reached, so 9 bytes out of 18 fail, while a reply
    // that announces none is taken as it comes.
    const struct {
        const char* name;
        FakeAnswer answer;
        bool result;
    } cases[] = {
        {"complete", {200, "file contents", 13}, true},
        {"no length announced", {200, "file contents", -1}, true},
        {"missing", {404, "not here", 8}, false},
        {"empty body", {200, "", 0}, false},
        {"cut short", {200, "only half", 18}, false}, // the pre-sized file would end in zeros
    };
    for (const auto& c : cases) {
        ScratchDirectory directory("download");
        const String destination = directory / "Nivo_new.exe";
        {
            // The block closes this file before the client writes to the same path.
            File old; // a file from before must not survive a failure
            ASSERT_EQ(1, old.open(destination.c_str(), FileMode::WriteCreate));
            ASSERT_EQ(1, old.write("old", 3));
        }
        Client client;
        client.fake->answers["/f"] = {c.answer};
        DownloadRequest request;
        request.url = "http://h/f";
        request.agent = "AutoUpdate";
        request.destination = destination;
        request.callback = acceptAllEvents;
        request.headers = "Accept: */*\r\n\r\n";
        request.connectTimeout = 5000;
        EXPECT_EQ(c.result, client.http.download(request)) << c.name;
        if (c.result) {
            EXPECT_EQ(c.answer.body, readFile(destination)) << c.name;
        } else {
            EXPECT_FALSE(fileExists(destination.c_str())) << c.name;
        }
        EXPECT_EQ(0x8400CB00u, client.fake->flags.at(0)) << c.name; // cookies allowed by the callback
        EXPECT_EQ("Accept: */*\r\n\r\n", client.fake->headers.at(0));
        EXPECT_EQ(5000u, client.fake->options.at(wininet::kOptionConnectTimeout));
        // The body is fetched in blocks of at most 1024 bytes, whatever length was announced.
        for (std::uint32_t asked : client.fake->readSizes)
            EXPECT_LE(asked, 1024u);
        EXPECT_EQ(0u, client.fake->openHandles()) << c.name;
    }
}

TEST(HttpClientForm, FieldsAndFileMakeTheMultipartBodyByteForByte)
{
    ScratchDirectory directory("form");
    // On Linux the backslash is an ordinary character in a directory name, on Windows it separates
    // two directories. Either way the name sent with the file has to be report.bin alone, without
    // any of its path.
    std::filesystem::create_directories(directory.path() / "sub\\dir"); // a backslash in a Linux name
    const String file = directory / "sub\\dir/report.bin";
    {
        File out;
        ASSERT_EQ(1, out.open(file.c_str(), FileMode::WriteCreate));
        // The zero byte in the middle shows up any step that treats the contents as a C string: it
        // would send 3 bytes instead of 7.
        ASSERT_EQ(1, out.write("BIN\0ARY", 7));
    }
    Client client;
    client.fake->answers["/report.php"] = {{200, "thanks", 6}};
    ASSERT_TRUE(client.http.addFormField("a", "r"));
    ASSERT_TRUE(client.http.addFormField("p", "x"));
    // A file that can't be read is refused when it is added, not when the form is posted, and the
    // two fields before it stay ready to send.
    EXPECT_FALSE(client.http.addFormFile("dump", (directory / "missing.dmp").c_str()));
    EXPECT_EQ(2u, client.http.pendingParts().size()); // unchanged by the missing file
    ASSERT_TRUE(client.http.addFormFile("dump", file.c_str()));
    String reply;
    EXPECT_TRUE(client.http.postForm(reportPost(reply)));
    EXPECT_EQ("thanks", reply.str());

    const std::string expected =
        fieldPart("a", "r") + fieldPart("p", "x") + kDelimiter +
        "\r\nContent-Disposition: form-data; name=\"dump\"; filename=\"report.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string("BIN\0ARY", 7) + "\r\n" + kClosing;
    EXPECT_EQ(expected, client.fake->sentBody);
    // The total goes out ahead of the body, so it has to count every delimiter, header and line
    // break as well as the values themselves.
    EXPECT_EQ(expected.size(), client.fake->announcedTotal);
    EXPECT_EQ("Content-Type: multipart/form-data; boundary=-----------------------------1234567890123",
              client.fake->sentHeader);
    EXPECT_TRUE(client.fake->ended);
    EXPECT_EQ("POST", client.fake->verb);
    EXPECT_EQ("127.0.0.1", client.fake->connectedHost);
    EXPECT_EQ(0x84000300u, client.fake->flags.at(0));
    EXPECT_EQ(wininet::kSecurityFlagIgnoreRevocation, client.fake->options.at(wininet::kOptionSecurityFlags));
    EXPECT_TRUE(client.http.pendingParts().empty());
    EXPECT_EQ(0u, client.fake->openHandles());
}

TEST(HttpClientForm, PendingPartsAreConsumedWhateverTheOutcome)
{
    Client client;
    client.fake->available = false;
    HttpRequest post;
    post.host = "127.0.0.1";
    post.object = "/x";
    post.port = 443;
    ASSERT_TRUE(client.http.addFormField("a", "r"));
    EXPECT_FALSE(client.http.postForm(post));
    // A failed post uses up its parts too. If they stayed, adding the field again below would send
    // "a" twice.
    EXPECT_TRUE(client.http.pendingParts().empty());

    client.fake->available = true;
    client.fake->answers["/x"] = {{200, "ok", 2}};
    ASSERT_TRUE(client.http.addFormField("a", "r"));
    EXPECT_TRUE(client.http.postForm(post));
    EXPECT_EQ(0x84800300u, client.fake->flags.at(0)); // port 443: secure
    EXPECT_TRUE(client.http.pendingParts().empty());
}

// A callback may start another transfer of the same client: here a GET while the post asks about
// cookies (before its parts go out) and again when it announces the length (before its reply is
// read). Each transfer keeps its own handles, buffer and parts; the library stays loaded throughout.
TEST(HttpClientForm, ATransferStartedFromTheCallbackLeavesThePostIntact)
{
    struct Nested {
        HttpClient* http;
        std::vector<std::string> replies;
    };
    Client client;
    client.fake->answers["/report.php"] = {{200, "thanks", 6}};
    // Two answers, because the callback below starts one GET for each of the two events.
    client.fake->answers["/inner"] = {{200, "inner 1", -1}, {200, "inner 2", -1}};
    Nested nested{&client.http, {}};
    String reply;
    HttpRequest post = reportPost(reply);
    post.context = &nested;
    // The callback captures nothing, so its state travels through `context`. The inner GETs are
    // given no callback of their own, which keeps them from starting further transfers.
    post.callback = [](HttpEvent event, HttpEventValue&, void* context) {
        auto& outer = *static_cast<Nested*>(context);
        if (event == HttpEvent::CookiesAllowed || event == HttpEvent::ContentLength) {
            String inner;
            EXPECT_TRUE(outer.http->get("http://h/inner", "agent", inner));
            outer.replies.push_back(inner.str());
        }
        return 1;
    };
    ASSERT_TRUE(client.http.addFormField("a", "r"));
    EXPECT_TRUE(client.http.postForm(post));

    // The order shows that each GET finished inside its own event, before the post went on.
    EXPECT_EQ((std::vector<std::string>{"inner 1", "inner 2"}), nested.replies);
    EXPECT_EQ("thanks", reply.str());
    // The field of the post alone: the inner GETs neither take the waiting parts nor add to them.
    EXPECT_EQ(fieldPart("a", "r") + kClosing, client.fake->sentBody);
    EXPECT_TRUE(client.fake->ended);
    EXPECT_EQ(0u, client.fake->openHandles());
    // Three transfers ran, but the library was loaded once, because the inner ones began while the
    // post still held it.
    EXPECT_EQ(1, client.fake->loads);
    EXPECT_EQ(1, client.fake->unloads);
}

} // namespace
} // namespace nivo

namespace nivo {
namespace {

TEST(HttpClientLimits, RepliesAndDownloadsPastTheirCapsFail)
{
    const std::uint64_t reply = HttpClient::kMaxReplyBytes;
    const std::uint64_t download = DownloadRequest().sizeLimit;
    const auto announced = [](std::uint64_t length) { return static_cast<long>(length); };
    // Each limit is tried at its exact value, which passes, and one byte above, which fails.
    // Without an announced length the excess shows only while reading, so `read` is true. When the
    // header already announces limit + 1, the download is refused before any byte is read.
    const struct {
        const char* name;
        bool isDownload;
        std::uint64_t sizeLimit;
        FakeAnswer answer;
        bool result;
        bool read;
    } cases[] = {
        {"reply at the cap", false, 0, {200, "", -1, reply}, true, true},
        {"reply past the cap", false, 0, {200, "", -1, reply + 1}, false, true},
        {"download at its limit", true, 4096, {200, "", -1, 4096}, true, true},
        {"download past its limit", true, 4096, {200, "", -1, 4097}, false, true},
        {"download announced past the cap",
         true,
         download,
         {200, "", announced(download + 1), download + 1},
         false,
         false},
    };
    for (const auto& c : cases) {
        ScratchDirectory directory("caps");
        Client client;
        client.fake->answers["/f"] = {c.answer};
        if (c.isDownload) {
            DownloadRequest request;
            request.url = "http://h/f";
            request.destination = directory / "big_new.exe";
            request.sizeLimit = c.sizeLimit;
            EXPECT_EQ(c.result, client.http.download(request)) << c.name;
            // A download that goes over its limit leaves no partial file behind, and a reply over
            // the cap comes back empty, not shortened.
            EXPECT_EQ(c.result, fileExists(request.destination.c_str())) << c.name;
        } else {
            String body;
            EXPECT_EQ(c.result, client.http.get("http://h/f", "", body)) << c.name;
            EXPECT_EQ(c.result ? reply : 0u, body.length()) << c.name;
        }
        EXPECT_EQ(c.read, !client.fake->readSizes.empty()) << c.name; // refused before the body
    }
    // The default limit for a download is 256 MiB, that is 268,435,456 bytes.
    EXPECT_EQ(std::uint64_t{256} << 20, download);
}

TEST(HttpClientLimits, EveryTransferHasTimeOuts)
{
    const std::uint32_t standard = HttpClient::kConnectTimeout;
    // A connect time-out of -1 means that the caller gave none, and the client's own applies.
    // get() takes no such setting, so it is expected to use the standard value in both rows.
    const struct {
        const char* name;
        std::int32_t connectTimeout;
        std::uint32_t connect;
    } cases[] = {{"the client's connect time-out", -1, standard}, {"the caller's", 5000, 5000}};
    for (const auto& c : cases) {
        ScratchDirectory directory("timeouts");
        // A client for each kind of transfer, since the fake keeps only the last value of an
        // option and one transfer would hide another's.
        Client get;
        get.fake->answers["/f"] = {{200, "x", 1}};
        String body;
        ASSERT_TRUE(get.http.get("http://h/f", "", body));
        Client download;
        download.fake->answers["/f"] = {{200, "x", 1}};
        DownloadRequest request;
        request.url = "http://h/f";
        request.destination = directory / "f";
        request.connectTimeout = c.connectTimeout;
        ASSERT_TRUE(download.http.download(request));
        Client post;
        post.fake->answers["/report.php"] = {{200, "ok", 2}};
        ASSERT_TRUE(post.http.addFormField("a", "r"));
        String reply;
        HttpRequest form = reportPost(reply);
        form.connectTimeout = c.connectTimeout;
        ASSERT_TRUE(post.http.postForm(form));

        EXPECT_EQ(standard, get.fake->options.at(wininet::kOptionConnectTimeout)) << c.name;
        EXPECT_EQ(c.connect, download.fake->options.at(wininet::kOptionConnectTimeout)) << c.name;
        EXPECT_EQ(c.connect, post.fake->options.at(wininet::kOptionConnectTimeout)) << c.name;
        // On the root, the connection and the request: not every system passes them down.
        const std::set<char> everyHandle = {'r', 'c', 'q'};
        for (const FakeInternet* fake : {get.fake, download.fake, post.fake}) {
            EXPECT_EQ(HttpClient::kReceiveTimeout, fake->options.at(wininet::kOptionReceiveTimeout))
                << c.name;
            EXPECT_EQ(HttpClient::kReceiveTimeout, fake->options.at(wininet::kOptionSendTimeout)) << c.name;
            for (std::uint32_t option : {wininet::kOptionConnectTimeout, wininet::kOptionSendTimeout,
                                         wininet::kOptionReceiveTimeout})
                EXPECT_EQ(everyHandle, fake->optionHandles.at(option)) << c.name << " option " << option;
        }
    }
}

TEST(HttpClientLimits, CancelEndsAWaitingTransferAndRefusesNewOnesUntilResumed)
{
    Client client;
    client.fake->answers["/silent"] = {{200, "", -1, 0, true}};
    client.fake->answers["/f"] = {{200, "x", 1}, {200, "x", 1}};
    // Starts as true, so the false expected later can only come from get() returning it.
    std::atomic<bool> result{true};
    std::thread transfer([&] {
        String body;
        result = client.http.get("http://h/silent", "", body);
    });
    // The cancel has to meet a call that is already stuck in read(); without this wait it could
    // come before the transfer had begun.
    while (!client.fake->waiting.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client.http.cancel();
    // `speak` is still false, so the read itself can't have returned. The join ends only because
    // get() stops waiting for it.
    transfer.join(); // while the server still says nothing
    EXPECT_FALSE(result.load());
    EXPECT_EQ(3u, client.fake->openHandles()); // root, connection and request: the waiting call uses them
    EXPECT_EQ(0, client.fake->unloads.load());

    String body;
    // The refusal comes before openRequest, so the object list still holds only "/silent" and
    // neither answer for "/f" is used up.
    EXPECT_FALSE(client.http.get("http://h/f", "", body));
    EXPECT_EQ(1u, client.fake->openedUrls.size()); // not even asked
    client.http.resume();
    EXPECT_TRUE(client.http.get("http://h/f", "", body));
    EXPECT_EQ("x", body.str());
    EXPECT_EQ(0, client.fake->unloads.load()); // the waiting call still needs the library

    // Once the waiting call returns, its thread closes the handles and lets the library go.
    client.fake->speak.store(true);
    // Waits for at least five seconds before giving up, as the leftover thread finishes in its own
    // time. The unload is the thing to wait for because it comes after the handles are closed:
    // once it is counted, none may be open.
    for (int i = 0; i < 5000 && client.fake->unloads.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0u, client.fake->openHandles());
    EXPECT_EQ(1, client.fake->unloads.load());
    // The GET after resume() shared the library still held by the waiting call, so one load and
    // one unload cover all the transfers.
    EXPECT_EQ(1, client.fake->loads.load());
    EXPECT_EQ(0, client.fake->badCloses);
}

TEST(HttpClientGet, UrlsGoToTheirHostPortAndObject)
{
    // Valid addresses lose their fragment, get port 80 or 443 when they name none, and get "/"
    // when they have no path, even in front of a query. The scheme is matched in either case.
    // Refused are another scheme, a user name, a port above 65535, an empty port and an empty
    // host.
    const struct {
        const char* url;
        bool valid;
        const char* host;
        std::uint16_t port;
        const char* object;
        bool secure;
    } cases[] = {
        {"http://h/a?b=c#top", true, "h", 80, "/a?b=c", false},
        {"HTTPS://h:8443", true, "h", 8443, "/", true},
        {"https://127.0.0.1/x", true, "127.0.0.1", 443, "/x", true},
        {"http://h?x=1", true, "h", 80, "/?x=1", false},
        {"ftp://h/x", false, "", 0, "", false},
        {"http://user:pw@h/", false, "", 0, "", false},
        {"http://h:99999/", false, "", 0, "", false},
        {"http://h:/", false, "", 0, "", false},
        {"http:///x", false, "", 0, "", false},
    };
    for (const auto& c : cases) {
        HttpUrl target;
        ASSERT_EQ(c.valid, parseHttpUrl(c.url, target)) << c.url;
        Client client;
        client.fake->answers[c.object] = {{200, "ok", 2}};
        String reply;
        EXPECT_EQ(c.valid, client.http.get(c.url, "", reply)) << c.url;
        // For a refused address the failure has to come before any request is opened, and `target`
        // is not looked at.
        if (!c.valid) {
            EXPECT_TRUE(client.fake->openedUrls.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(c.host, target.host) << c.url;
        EXPECT_EQ(c.port, target.port) << c.url;
        EXPECT_EQ(c.object, target.object) << c.url;
        EXPECT_EQ(c.secure, target.secure) << c.url;
        EXPECT_EQ(c.host, client.fake->connectedHost) << c.url;
        EXPECT_EQ(c.port, client.fake->connectedPort) << c.url;
        EXPECT_EQ(std::vector<std::string>{c.object}, client.fake->openedUrls) << c.url;
    }
}

} // namespace
} // namespace nivo
