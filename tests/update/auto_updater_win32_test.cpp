// Whole update rounds under Wine: the real Windows layer (subclassed owner window, message boxes,
// WinINet against a local python3 server, ZIP extraction, WinVerifyTrust, MoveFileA). Only the
// program's path (a scratch folder) and the final launch (recorded) are the test's own. The programs
// are a real sample program, unsigned and signed by a test publisher at build time.
#include "update/auto_updater.h"

#include "http/local_http_server_win32.h"
#include "scratch_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace nivo {
namespace {

using fakes::LocalHttpServer;
using fakes::ScratchDirectory;

std::map<std::string, std::int32_t> gInts;
std::map<std::string, std::string> gTexts;

class MemorySettings final : public UpdateSettings {
public:
    std::int32_t getInt(const char* name, std::int32_t defaultValue) override
    {
        return gInts.count(name) ? gInts[name] : defaultValue;
    }
    bool setInt(const char* name, std::int32_t value) override
    {
        gInts[name] = value;
        return true;
    }
    bool getString(const char* name, String& output) override
    {
        output = gTexts.count(name) ? gTexts[name].c_str() : "";
        return gTexts.count(name) != 0;
    }
    bool setString(const char* name, const char* text) override
    {
        gTexts[name] = text;
        return true;
    }
};

// The real layer, with the program placed in the scratch folder and its launch only recorded.
class ScratchProgram final : public UpdatePlatform {
public:
    ScratchProgram(std::string programPath, std::vector<std::string>& launches)
        : real_(makePlatformUpdatePlatform(UpdateServices{
              [](bool, bool, const char*) { return std::unique_ptr<UpdateSettings>(new MemorySettings); },
              [] { return String("TEST-MACHINE-ID"); }})),
          programPath_(std::move(programPath)), launches_(launches)
    {
    }

    std::unique_ptr<UpdateSettings> openSettings(bool p, bool c, const char* k) override
    {
        return real_->openSettings(p, c, k);
    }
    bool attach(void* window) override { return real_->attach(window); }
    void detach() override { real_->detach(); }
    bool ask(int question, const UpdatePrompt& prompt) override { return real_->ask(question, prompt); }
    void closeOwner() override { real_->closeOwner(); }
    bool programVersion(String& text, unsigned& major, unsigned& minor) override
    {
        text = "1.13";
        major = 1;
        minor = 13;
        return true;
    }
    String machineIdText() override { return real_->machineIdText(); }
    String userLanguage() override { return real_->userLanguage(); }
    std::int64_t now() override { return real_->now(); }
    String programPath() override { return String(programPath_); }
    bool desktopFolder(String& path) override { return real_->desktopFolder(path); }
    String localDateTimeText(std::int64_t seconds) override { return real_->localDateTimeText(seconds); }
    bool get(const char* url, String& reply) override { return real_->get(url, reply); }
    bool download(const char* url, const char* destination) override
    {
        return real_->download(url, destination);
    }
    void cancelTransfers() override { real_->cancelTransfers(); }
    void allowTransfers() override { real_->allowTransfers(); }
    bool fileExists(const char* path) override { return real_->fileExists(path); }
    bool deleteFile(const char* path) override { return real_->deleteFile(path); }
    bool moveFile(const char* from, const char* to) override { return real_->moveFile(from, to); }
    bool extractZip(const char* archive, const char* directory, std::vector<String>& written) override
    {
        return real_->extractZip(archive, directory, written);
    }
    std::string readFileStart(const char* path, std::size_t count) override
    {
        return real_->readFileStart(path, count);
    }
    bool verifySignature(const char* path) override { return real_->verifySignature(path); }
    bool launch(const char* file, const char*) override
    {
        launches_.push_back(file);
        return true;
    }

private:
    std::unique_ptr<UpdatePlatform> real_;
    std::string programPath_;
    std::vector<std::string>& launches_;
};

// The owner window: records WM_CLOSE instead of closing.
std::atomic<int> gCloses{0};

LRESULT CALLBACK ownerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        ++gCloses;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Answers every message box titled "Nivo Test" with `answer`, noting whether it had a Help button.
class BoxAnswerer {
public:
    explicit BoxAnswerer(int answer) : answer_(answer), worker_([this] { run(); }) {}
    ~BoxAnswerer()
    {
        done_ = true;
        worker_.join();
    }
    int boxes() const { return boxes_; }
    int boxesWithHelp() const { return withHelp_; }

private:
    void run()
    {
        while (!done_) {
            if (HWND box = FindWindowA("#32770", "Nivo Test")) {
                ++boxes_;
                if (GetDlgItem(box, IDHELP))
                    ++withHelp_;
                SendMessageA(box, WM_COMMAND, MAKEWPARAM(answer_, BN_CLICKED), 0);
                while (!done_ && IsWindow(box))
                    Sleep(20);
            }
            Sleep(20);
        }
    }

    int answer_;
    std::atomic<bool> done_{false};
    std::atomic<int> boxes_{0};
    std::atomic<int> withHelp_{0};
    std::thread worker_;
};

class AutoUpdaterWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.running());
        gInts.clear();
        gTexts.clear();
        gCloses = 0;
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = ownerProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "NivoUpdateOwnerTest";
        RegisterClassA(&windowClass);
        owner_ = CreateWindowA("NivoUpdateOwnerTest", "owner", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, owner_);
        put("Nivo.exe", "the running program");
        put("readme.html", "old readme");
        put("data.txt", "old data");
    }

    void TearDown() override
    {
        if (owner_)
            DestroyWindow(owner_);
    }

    std::string path(const char* name) const { return (directory_.path() / name).string(); }
    void put(const char* name, const std::string& contents) const
    {
        std::ofstream(path(name), std::ios::binary) << contents;
    }
    std::string contents(const char* name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const char* name) const { return std::filesystem::exists(directory_.path() / name); }
    void serve(const char* sample, const char* name) const
    {
        std::filesystem::copy_file(sample, server_.directory() + "/files/" + name);
    }

    void reply(const std::string& files)
    {
        server_.write("reply.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><version>1.14</version>"
                                   "<application>Nivo Test</application><info><en>Install 1.14?</en></info>"
                                   "<help>http://127.0.0.1/help</help><restart><en></en></restart><files>" +
                                       files + "</files></update>");
    }

    // One start as at program start-up, answered by `answer`; waits for the check to end.
    bool round(int answer)
    {
        AutoUpdater updater(std::make_unique<ScratchProgram>(path("Nivo.exe"), launches_));
        BoxAnswerer answerer(answer);
        UpdateCheckRequest request;
        request.url = updateUrl(("127.0.0.1:" + std::to_string(server_.port())).c_str());
        request.window = owner_;
        request.currentUserRoot = true;
        request.keyPath = "Software\\Kavrin\\Nivo";
        request.lastCheckName = "LastCheck";
        const bool started = updater.start(request);
        updater.waitForCheck(); // pumps this thread's messages, so the questions are shown and answered
        updater.stop();
        boxes_ = answerer.boxes();
        boxesWithHelp_ = answerer.boxesWithHelp();
        return started;
    }

    LocalHttpServer server_;
    ScratchDirectory directory_{"update-round"};
    HWND owner_ = nullptr;
    std::vector<std::string> launches_;
    int boxes_ = 0;
    int boxesWithHelp_ = 0;
};

TEST_F(AutoUpdaterWindows, AcceptedUpdateIsInstalledAndRelaunched)
{
    // The new program (signed) as a plain file, and a ZIP made by Info-ZIP: top.txt, stored.bin,
    // sub/dir/nested.txt, readonly.txt, emptydir/.
    serve(NIVO_SIGNED_UPDATE_SAMPLE, "Nivo.exe");
    serve((std::string(NIVO_SOURCE_DIR) + "/tests/fixtures/zip/zip-tree.zip").c_str(), "tree.zip");
    reply("<url name=\"Nivo.exe\">" + server_.url("/files/Nivo.exe") +
          "</url><url name=\"data.txt\" zip=\"tree.zip\">" + server_.url("/files/tree.zip") + "</url>");
    ASSERT_TRUE(round(IDYES));

    EXPECT_EQ(1, boxes_); // the empty restart text relaunches without a second question
    EXPECT_EQ(1, boxesWithHelp_);
    const std::string queries = server_.read("queries.txt");
    EXPECT_EQ("p=nivo&v=1.13&id=TEST-MACHINE-ID\n", queries);
    std::string signedSample;
    ASSERT_TRUE(readWholeFile(NIVO_SIGNED_UPDATE_SAMPLE, signedSample));
    EXPECT_EQ(signedSample, contents("Nivo.exe"));
    EXPECT_EQ("the running program", contents("Nivo_old.exe"));
    EXPECT_EQ("old data", contents("data_old.txt"));
    EXPECT_EQ("do not change\n", contents("readonly.txt"));
    EXPECT_TRUE(exists("sub/dir/nested.txt"));
    EXPECT_FALSE(exists("tree_new.zip"));
    EXPECT_FALSE(exists("Nivo_new.exe"));
    ASSERT_EQ(1u, launches_.size()); // the new program, verified once more before it is started
    EXPECT_EQ(path("Nivo.exe"), launches_[0]);
    // The close request is posted to the owner window; let it arrive.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
    EXPECT_EQ(1, gCloses.load());
    EXPECT_GT(gInts["LastCheck"], 0);
}

// Off until the HTTP client can end a wait under Wine (see HttpClientWinInet).
TEST_F(AutoUpdaterWindows, DISABLED_StopReturnsSoonWhileTheServerSaysNothing)
{
    AutoUpdater updater(std::make_unique<ScratchProgram>(path("Nivo.exe"), launches_));
    BoxAnswerer answerer(IDYES);
    UpdateCheckRequest request;
    request.url = server_.url("/silent").c_str();
    request.window = owner_;
    ASSERT_TRUE(updater.start(request));
    Sleep(1000); // the query is sent by then and waits for its answer
    const DWORD before = GetTickCount();
    updater.stop();
    EXPECT_LT(GetTickCount() - before, 5000u);
    EXPECT_EQ(0, answerer.boxes());

    // The next start may use the network again.
    reply("");
    ASSERT_TRUE(round(IDNO));
    EXPECT_EQ(1, boxes_);
}

TEST_F(AutoUpdaterWindows, DeclinedVersionIsRememberedAndNotOfferedAgain)
{
    server_.write("files/readme.html", "new readme");
    reply("<url name=\"readme.html\">" + server_.url("/files/readme.html") + "</url>");
    ASSERT_TRUE(round(IDNO));
    EXPECT_EQ(1, boxes_);
    EXPECT_EQ("1.14", gTexts["LastCheckVersion"]);
    EXPECT_EQ("old readme", contents("readme.html"));

    gInts.erase("LastCheck"); // as if a week had passed
    ASSERT_TRUE(round(IDYES));
    EXPECT_EQ(0, boxes_);
    const std::string queries = server_.read("queries.txt");
    EXPECT_EQ(2, std::count(queries.begin(), queries.end(), '\n'));
    EXPECT_EQ("old readme", contents("readme.html"));
    EXPECT_TRUE(launches_.empty());
}

TEST_F(AutoUpdaterWindows, UnsignedProgramIsRejectedBeforeAnyBackup)
{
    server_.write("files/readme.html", "new readme");
    serve(NIVO_UPDATE_SAMPLE, "Nivo.exe");
    reply("<url name=\"readme.html\">" + server_.url("/files/readme.html") + "</url><url name=\"Nivo.exe\">" +
          server_.url("/files/Nivo.exe") + "</url>");
    ASSERT_TRUE(round(IDYES));
    EXPECT_EQ(1, boxes_);
    EXPECT_FALSE(exists("Nivo_new.exe")); // WinVerifyTrust refused it and it was deleted
    EXPECT_FALSE(exists("Nivo_old.exe"));
    EXPECT_FALSE(exists("readme.html_old.html"));
    EXPECT_EQ("old readme", contents("readme.html"));
    EXPECT_EQ("the running program", contents("Nivo.exe"));
    EXPECT_TRUE(launches_.empty());
    EXPECT_EQ(0, gCloses.load());
}

TEST(UpdateSignatureWindows, OnlyAnIntactSignatureVerifies)
{
    ScratchDirectory directory("signature");
    std::string image;
    ASSERT_TRUE(readWholeFile(NIVO_SIGNED_UPDATE_SAMPLE, image));
    const std::string altered = (directory.path() / "altered.exe").string();
    image[image.size() / 2] = static_cast<char>(image[image.size() / 2] ^ 1); // a byte of the code
    std::ofstream(altered, std::ios::binary) << image;
    const std::string fake = (directory.path() / "fake.exe").string();
    const char header[] = "MZ\x90\0\x03\0\0\0 the start of a program, no more";
    std::ofstream(fake, std::ios::binary) << std::string(header, sizeof header - 1);

    const std::unique_ptr<UpdatePlatform> platform = makePlatformUpdatePlatform();
    const struct {
        const char* path;
        bool verified;
    } cases[] = {
        {NIVO_SIGNED_UPDATE_SAMPLE, true},
        {NIVO_UPDATE_SAMPLE, false},
        {altered.c_str(), false},
        {fake.c_str(), false},
        {"Z:\\no\\such\\program.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.verified, platform->verifySignature(c.path)) << c.path;
}

} // namespace
} // namespace nivo
