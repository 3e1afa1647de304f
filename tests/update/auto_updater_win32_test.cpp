// Whole update rounds under Wine: the real Windows layer (subclassed owner window, message boxes,
// WinINet against a local python3 server, ZIP extraction, WinVerifyTrust, MoveFileA). Only the
// program's path (a scratch folder) and the final launch (recorded) are the test's own. The programs
// are a real sample program, unsigned and signed by two test publishers made at build time; the
// publisher's own program stands for the running Nivo.exe, which is unsigned here.
#include "update/auto_updater.h"

#include "http/local_http_server_win32.h"
#include "scratch_directory.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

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

// Runs the updater against a local server and a scratch folder, then checks which files, settings,
// launches and close requests remain. A test puts files on the server, describes them with reply()
// and calls round(), which builds an AutoUpdater on a ScratchProgram, starts it and pumps messages
// until the check ends. Meanwhile a BoxAnswerer thread answers the question box or asks the owner
// window to withdraw it. Settings and the close count are globals that SetUp clears, so a second
// round in the same test still sees what the first one stored. The signature tests at the end call
// checkPublisher directly.
std::map<std::string, std::int32_t> gInts;
std::map<std::string, std::string> gTexts;

// Holds no state of its own: every instance reads and writes gInts and gTexts, so values outlive
// the updater that stored them and a test can inspect or erase them between rounds.
class MemorySettings final : public UpdateSettings {
public:
    std::int32_t getInt(const char* name, std::int32_t defaultValue) override
    {
        // The count comes first because operator[] alone would insert a missing name with 0 and
        // hide the caller's default from then on.
        return gInts.count(name) ? gInts[name] : defaultValue;
    }
    bool setInt(const char* name, std::int32_t value) override
    {
        gInts[name] = value;
        return true;
    }
    bool getString(const char* name, String& output) override
    {
        // A missing name empties the output and returns false without adding an entry.
        // ExitWhileAskedClosesTheQuestionWithoutDecliningTheVersion relies on this, since it
        // counts the entries under the name.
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
    // The settings opener ignores the root and key it is given and hands out a MemorySettings, so
    // a round keeps its settings in the maps. The launches vector is held by reference and must
    // outlive this object; the fixture owns it.
    ScratchProgram(std::string programPath, std::vector<std::string>& launches)
        : real_(makePlatformUpdatePlatform(UpdateServices{
              [](bool, bool, const char*) { return std::unique_ptr<UpdateSettings>(new MemorySettings); },
              [] { return String("TEST-MACHINE-ID"); }, NIVO_PUBLISHER_PROGRAM})),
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
    void withdrawQuestions() override { real_->withdrawQuestions(); }
    bool programVersion(String& text, unsigned& major, unsigned& minor) override
    {
        // The text and the two numbers must agree. They stay below the 1.14 that reply()
        // announces, otherwise no question would be asked, and the text is also what the server
        // sees as v=1.13.
        text = "1.13";
        major = 1;
        minor = 13;
        return true;
    }
    String machineIdText() override { return real_->machineIdText(); }
    String userLanguage() override { return real_->userLanguage(); }
    std::int64_t now() override { return real_->now(); }
    String programPath() override { return String(programPath_); }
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
    bool createDirectory(const char* path) override { return real_->createDirectory(path); }
    void removeDirectoryTree(const char* path) override { real_->removeDirectoryTree(path); }
    ImageTrust checkPublisher(const char* path, std::unique_ptr<HeldFile>* hold) override
    {
        return real_->checkPublisher(path, hold);
    }
    // Returns true so that the updater carries on as after a successful start, although nothing
    // runs. The second argument is not recorded.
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

// The owner window: records WM_CLOSE instead of closing, and withdraws the questions of
// `gExitingUpdater` on kExitMessage, as the program's Exit does.
std::atomic<int> gCloses{0};
// Numbers from WM_APP upwards are left to applications, so this one cannot be mistaken for a
// system message that DefWindowProcA should handle.
constexpr UINT kExitMessage = WM_APP + 7;
// Set only while round() has a live updater, and null otherwise, so a late kExitMessage falls
// through to the default handling.
AutoUpdater* gExitingUpdater = nullptr;

// Runs on the test's own thread, which created the window in SetUp, whenever that thread
// dispatches messages. That includes the message loop of a question box, which is how an Exit gets
// through while the question is still open.
LRESULT CALLBACK ownerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        ++gCloses;
        return 0;
    }
    if (message == kExitMessage && gExitingUpdater != nullptr) {
        gExitingUpdater->withdrawQuestions();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Answers every message box titled "Nivo Test" with `answer`, noting whether it had a Help button. With
// an `exitVia` window it chooses Exit there instead of answering.
class BoxAnswerer {
public:
    // The thread starts inside the initializer list, so boxes are watched for before the
    // constructor returns. The default null exitVia means that the box is answered with the given
    // button.
    explicit BoxAnswerer(int answer, HWND exitVia = nullptr)
        : answer_(answer), exitVia_(exitVia), worker_([this] { run(); })
    {
    }
    // The flag must be set before the join, because both loops in run() end only when they see it
    // or, for the inner one, when the box has gone.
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
            // Message boxes use the system dialog class #32770. The title is the application name
            // from reply(), so a different name there would leave the question unanswered and the
            // round waiting.
            if (HWND box = FindWindowA("#32770", "Nivo Test")) {
                ++boxes_;
                // A message box has a child with the id IDHELP only when it was created with a
                // Help button.
                if (GetDlgItem(box, IDHELP))
                    ++withHelp_;
                // Exit is posted, so this thread does not wait while the owner withdraws the
                // question. The other branch sends the box the same WM_COMMAND that a click on the
                // button with that id produces.
                if (exitVia_ != nullptr)
                    PostMessageA(exitVia_, kExitMessage, 0, 0);
                else
                    SendMessageA(box, WM_COMMAND, MAKEWPARAM(answer_, BN_CLICKED), 0);
                // Waits until this box is gone, so that one question is counted once and answered
                // once. Checking done_ as well lets the destructor finish even if the box stays
                // open.
                while (!done_ && IsWindow(box))
                    Sleep(20);
            }
            Sleep(20);
        }
    }

    int answer_;
    HWND exitVia_;
    std::atomic<bool> done_{false};
    std::atomic<int> boxes_{0};
    std::atomic<int> withHelp_{0};
    // Must stay the last member. Members are initialized in declaration order, and the thread
    // reads the answer, the window and the atomics as soon as it starts.
    std::thread worker_;
};

class AutoUpdaterWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.running());
        // The maps and the counter are globals and would otherwise carry one test's remembered
        // version or close count into the next test of the same process.
        gInts.clear();
        gTexts.clear();
        gCloses = 0;
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = ownerProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "NivoUpdateOwnerTest";
        // The result is ignored on purpose: once a test in this process has registered the class,
        // further registrations fail and CreateWindowA uses the existing class.
        RegisterClassA(&windowClass);
        owner_ = CreateWindowA("NivoUpdateOwnerTest", "owner", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, owner_);
        // These are the files an update may replace. The contents are plain marker texts, so a
        // test can tell an untouched or renamed file from a downloaded one.
        put("Nivo.exe", "the running program");
        put("readme.html", "old readme");
        put("data.txt", "old data");
    }

    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when there may be no window yet.
        if (owner_)
            DestroyWindow(owner_);
    }

    std::string path(const char* name) const { return (directory_.path() / name).string(); }
    void put(const char* name, const std::string& contents) const
    {
        // The temporary stream is closed at the end of the statement, so the contents are on disk
        // before the next step reads them.
        std::ofstream(path(name), std::ios::binary) << contents;
    }
    // A missing file reads as an empty string, so comparing with a non-empty text also proves that
    // the file exists.
    std::string contents(const char* name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const char* name) const { return std::filesystem::exists(directory_.path() / name); }
    void serve(const char* sample, const char* name) const
    {
        // copy_file throws if the target exists, so each name can be served only once per test.
        std::filesystem::copy_file(sample, server_.directory() + "/files/" + name);
    }

    // Offers version 1.14 with a question text, a help address and an empty restart text; the
    // caller supplies only the url elements. An empty argument still announces the new version, so
    // the question is asked even with no files to fetch.
    void reply(const std::string& files)
    {
        server_.write("reply.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><version>1.14</version>"
                                   "<application>Nivo Test</application><info><en>Install 1.14?</en></info>"
                                   "<help>http://127.0.0.1/help</help><restart><en></en></restart><files>" +
                                       files + "</files></update>");
    }

    // One start as at program start-up, answered by `answer` (or by Exit); waits for the check to end.
    bool round(int answer, bool exitWhileAsked = false)
    {
        // The updater owns its ScratchProgram, but the launches go to the fixture's vector and
        // remain readable after the round.
        AutoUpdater updater(std::make_unique<ScratchProgram>(path("Nivo.exe"), launches_));
        gExitingUpdater = &updater;
        // Declared after the updater and therefore destroyed first: its thread is joined while the
        // updater still exists.
        BoxAnswerer answerer(answer, exitWhileAsked ? owner_ : nullptr);
        UpdateCheckRequest request;
        request.url = updateUrl(("127.0.0.1:" + std::to_string(server_.port())).c_str());
        request.window = owner_;
        request.currentUserRoot = true;
        request.keyPath = "Software\\Kavrin\\Nivo";
        request.lastCheckName = "LastCheck";
        const bool started = updater.start(request);
        updater.waitForCheck(); // pumps this thread's messages, so the questions are shown and answered
        // The results are copied into the fixture because the updater and the answerer both end
        // with this function, before the test looks at them.
        refusal_ = updater.lastRefusal();
        updater.stop();
        boxes_ = answerer.boxes();
        boxesWithHelp_ = answerer.boxesWithHelp();
        // Cleared before the updater is destroyed, so ownerProcedure cannot reach it through a
        // message dispatched later.
        gExitingUpdater = nullptr;
        return started;
    }

    LocalHttpServer server_;
    ScratchDirectory directory_{"update-round"};
    HWND owner_ = nullptr;
    std::vector<std::string> launches_;
    int boxes_ = 0;
    int boxesWithHelp_ = 0;
    ImageTrust refusal_ = ImageTrust::Trusted;
};

// A ZIP archive of stored entries (name, contents).
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    // Both helpers write the low byte first, as ZIP requires, whatever the machine's byte order.
    // For example, 0x04034B50 becomes the bytes 50 4B 03 04.
    const auto u16 = [](std::string& out, unsigned value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    };
    const auto u32 = [&](std::string& out, unsigned long value) {
        u16(out, value & 0xFFFF);
        u16(out, (value >> 16) & 0xFFFF);
    };
    std::string archive;
    // The central directory is collected apart while the entries are written, because it has to
    // follow the last of them.
    std::string directory;
    for (const auto& [name, contents] : entries) {
        const unsigned long crc =
            crc32(0, reinterpret_cast<const Bytef*>(contents.data()), static_cast<uInt>(contents.size()));
        // Taken before the local header is appended, since the directory record must point at the
        // header's start. With a 30-byte header, data.txt holding "new data" takes 30 + 8 + 8 = 46
        // bytes, so a second entry starts at offset 46.
        const unsigned long offset = archive.size();
        u32(archive, 0x04034B50);
        u16(archive, 20), u16(archive, 0), u16(archive, 0), u16(archive, 0), u16(archive, 0x21);
        // Stored data is not compressed, so the compressed and the uncompressed size are the same
        // number, here and in the directory record.
        u32(archive, crc), u32(archive, contents.size()), u32(archive, contents.size());
        u16(archive, static_cast<unsigned>(name.size())), u16(archive, 0);
        archive += name + contents;
        u32(directory, 0x02014B50);
        u16(directory, 0x0B14), u16(directory, 20), u16(directory, 0), u16(directory, 0), u16(directory, 0);
        u16(directory, 0x21);
        u32(directory, crc), u32(directory, contents.size()), u32(directory, contents.size());
        u16(directory, static_cast<unsigned>(name.size())), u16(directory, 0), u16(directory, 0);
        u16(directory, 0), u16(directory, 0), u32(directory, 0), u32(directory, offset);
        directory += name;
    }
    // Must be read before the directory is appended. The end record gives the directory's size and
    // this offset, and a reader finds the entries through them.
    const unsigned long directoryOffset = archive.size();
    archive += directory;
    u32(archive, 0x06054B50);
    u16(archive, 0), u16(archive, 0);
    // The entry count is written twice, once for this disk and once for the whole archive, which
    // are equal in a single-file archive. The fields hold 16 bits.
    u16(archive, static_cast<unsigned>(entries.size())), u16(archive, static_cast<unsigned>(entries.size()));
    u32(archive, directory.size()), u32(archive, directoryOffset), u16(archive, 0);
    return archive;
}

// Covers the successful path from start to end: query, question, download, signature check,
// backup, placing, relaunch and close request.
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
    // Comparing the whole log shows that the server was asked exactly once, with the version and
    // machine id supplied by ScratchProgram.
    EXPECT_EQ("p=nivo&v=1.13&id=TEST-MACHINE-ID\n", queries);
    std::string signedSample;
    ASSERT_TRUE(readWholeFile(NIVO_SIGNED_UPDATE_SAMPLE, signedSample));
    EXPECT_EQ(signedSample, contents("Nivo.exe"));
    // A replaced file is kept beside the new one with _old before its extension, here
    // Nivo_old.exe. The downloads, which carry _new in the same place, must be gone afterwards.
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
    // A finished check stores its time under the name given in lastCheckName.
    EXPECT_GT(gInts["LastCheck"], 0);
    EXPECT_FALSE(exists("update-staging"));
}

// Stops an updater whose request is still open and expects the stop to end the transfer instead of
// waiting for an answer. A normal round then has to work.
TEST_F(AutoUpdaterWindows, StopReturnsSoonWhileTheServerSaysNothing)
{
    {
        AutoUpdater updater(std::make_unique<ScratchProgram>(path("Nivo.exe"), launches_));
        BoxAnswerer answerer(IDYES);
        UpdateCheckRequest request;
        request.url = server_.url("/silent").c_str();
        request.window = owner_;
        ASSERT_TRUE(updater.start(request));
        Sleep(1000); // the query is sent by then and waits for its answer
        // Subtracting two unsigned tick counts gives the right duration even if the counter wraps
        // to zero in between.
        const DWORD before = GetTickCount();
        updater.stop();
        EXPECT_LT(GetTickCount() - before, 5000u);
        EXPECT_EQ(0, answerer.boxes());
    } // this answerer ends here: left running, it would race the next round's for its question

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
    // The declined version is stored under the lastCheckName followed by Version, so LastCheck
    // gives LastCheckVersion.
    EXPECT_EQ("1.14", gTexts["LastCheckVersion"]);
    EXPECT_EQ("old readme", contents("readme.html"));

    gInts.erase("LastCheck"); // as if a week had passed
    ASSERT_TRUE(round(IDYES));
    EXPECT_EQ(0, boxes_);
    const std::string queries = server_.read("queries.txt");
    // The server logs one line per query, so two lines prove that the second round did ask. The
    // missing question therefore comes from the remembered version and not from a check that was
    // skipped.
    EXPECT_EQ(2, std::count(queries.begin(), queries.end(), '\n'));
    EXPECT_EQ("old readme", contents("readme.html"));
    EXPECT_TRUE(launches_.empty());
}

TEST_F(AutoUpdaterWindows, ExitWhileAskedClosesTheQuestionWithoutDecliningTheVersion)
{
    server_.write("files/readme.html", "new readme");
    reply("<url name=\"readme.html\">" + server_.url("/files/readme.html") + "</url>");
    // IDYES is never sent here. With the second argument true, the answerer posts kExitMessage to
    // the owner window instead.
    ASSERT_TRUE(round(IDYES, true)); // returns only once the box has gone and the check has ended
    EXPECT_EQ(1, boxes_);
    EXPECT_EQ(nullptr, FindWindowA("#32770", "Nivo Test"));
    // Uses count because reading through operator[] would create the entry. A withdrawn question
    // must leave no trace of a declined version, or 1.14 would not be offered at the next start.
    EXPECT_EQ(0u, gTexts.count("LastCheckVersion"));
    EXPECT_EQ("old readme", contents("readme.html"));
    EXPECT_TRUE(launches_.empty());
}

// The harmless readme.html is listed before the unsigned program, so the test fails if files are
// replaced one at a time as they arrive: the program's refusal must also hold back the file in
// front of it.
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
    // A refused update must leave the running program open, so no WM_CLOSE may arrive.
    EXPECT_EQ(0, gCloses.load());
}

TEST_F(AutoUpdaterWindows, AnotherPublishersProgramIsRefused)
{
    serve(NIVO_OTHER_PUBLISHER_SAMPLE, "Nivo.exe");
    reply("<url name=\"Nivo.exe\">" + server_.url("/files/Nivo.exe") + "</url>");
    ASSERT_TRUE(round(IDYES));
    // The refusal reason separates this case from the unsigned one: the signature itself is valid
    // but belongs to a different publisher.
    EXPECT_EQ(ImageTrust::OtherPublisher, refusal_);
    EXPECT_FALSE(exists("Nivo_new.exe"));
    EXPECT_EQ("the running program", contents("Nivo.exe"));
    EXPECT_TRUE(launches_.empty());
}

// The unsigned helper.dll comes last, behind two plain files, so the expectations hold only if the
// whole archive is checked before anything is placed. Its leading MZ marks it as a program image
// although the rest is plain text.
TEST_F(AutoUpdaterWindows, ArchiveWithAnUnverifiedImagePlacesNothing)
{
    server_.write("files/tree.zip", storedZip({{"data.txt", "new data"},
                                               {"sub/new.txt", "new"},
                                               {"helper.dll", "MZ not a signed library"}}));
    reply("<url name=\"data.txt\" zip=\"tree.zip\">" + server_.url("/files/tree.zip") + "</url>");
    ASSERT_TRUE(round(IDYES));
    EXPECT_EQ(ImageTrust::NotSigned, refusal_);
    // The file named in the reply has already been moved aside by the time the archive's contents
    // are refused.
    EXPECT_EQ("old data", contents("data_old.txt"));
    EXPECT_FALSE(exists("data.txt"));
    EXPECT_FALSE(exists("sub"));
    EXPECT_FALSE(exists("helper.dll"));
    EXPECT_FALSE(exists("update-staging"));
    EXPECT_FALSE(exists("tree_new.zip"));
    EXPECT_TRUE(launches_.empty());
}

TEST(UpdateSignatureWindows, OnlyOurPublishersIntactSignatureIsTrusted)
{
    ScratchDirectory directory("signature");
    std::string image;
    ASSERT_TRUE(readWholeFile(NIVO_SIGNED_UPDATE_SAMPLE, image));
    const std::string altered = (directory.path() / "altered.exe").string();
    // Flipping the lowest bit changes one byte and keeps the file size, so only the signature's
    // hash can reveal the change.
    image[image.size() / 2] = static_cast<char>(image[image.size() / 2] ^ 1); // a byte of the code
    std::ofstream(altered, std::ios::binary) << image;
    const std::string fake = (directory.path() / "fake.exe").string();
    const char header[] = "MZ\x90\0\x03\0\0\0 the start of a program, no more";
    // The length is passed explicitly because the header contains zero bytes: a string built from
    // the pointer alone would end after three characters. The minus one leaves out the literal's
    // terminator.
    std::ofstream(fake, std::ios::binary) << std::string(header, sizeof header - 1);

    const std::unique_ptr<UpdatePlatform> platform =
        makePlatformUpdatePlatform(UpdateServices{nullptr, nullptr, NIVO_PUBLISHER_PROGRAM});
    const struct {
        const char* path;
        ImageTrust trust;
    } cases[] = {
        {NIVO_SIGNED_UPDATE_SAMPLE, ImageTrust::Trusted},
        {NIVO_OTHER_PUBLISHER_SAMPLE, ImageTrust::OtherPublisher}, // same names, other keys
        {NIVO_UPDATE_SAMPLE, ImageTrust::NotSigned},
        {altered.c_str(), ImageTrust::NotSigned},
        {fake.c_str(), ImageTrust::NotSigned},
        {"Z:\\no\\such\\program.exe", ImageTrust::NotSigned},
    };
    for (const auto& c : cases) {
        // Each file is checked both without and with a hold, since asking for one must not change
        // the verdict.
        EXPECT_EQ(c.trust, platform->checkPublisher(c.path, nullptr)) << c.path;
        std::unique_ptr<HeldFile> hold;
        EXPECT_EQ(c.trust, platform->checkPublisher(c.path, &hold)) << c.path;
        // A hold is handed out exactly when the file is trusted. The pointer is fresh for each
        // case, so a hold from an earlier case cannot satisfy the check.
        EXPECT_EQ(c.trust == ImageTrust::Trusted, hold != nullptr) << c.path;
    }

    // An unsigned running program (a development build) takes no executable content at all.
    const std::unique_ptr<UpdatePlatform> unsignedProgram =
        makePlatformUpdatePlatform(UpdateServices{nullptr, nullptr, NIVO_UPDATE_SAMPLE});
    // The same file is Trusted above. Only the running program differs here, and without a
    // signature it offers no publisher to compare with.
    EXPECT_EQ(ImageTrust::ProgramUnsigned,
              unsignedProgram->checkPublisher(NIVO_SIGNED_UPDATE_SAMPLE, nullptr));
}

// The hold closes the gap between checking a file and using it: while it lives, the checked bytes
// cannot be changed or swapped for others.
TEST(UpdateSignatureWindows, CheckedFileIsHeldAgainstWritesUntilReleased)
{
    ScratchDirectory directory("held");
    const std::string path = (directory.path() / "Nivo.exe").string();
    const std::string moved = (directory.path() / "other.exe").string();
    std::filesystem::copy_file(NIVO_SIGNED_UPDATE_SAMPLE, path);
    const std::unique_ptr<UpdatePlatform> platform =
        makePlatformUpdatePlatform(UpdateServices{nullptr, nullptr, NIVO_PUBLISHER_PROGRAM});
    std::unique_ptr<HeldFile> hold;
    ASSERT_EQ(ImageTrust::Trusted, platform->checkPublisher(path.c_str(), &hold));
    ASSERT_NE(nullptr, hold);

    // The writer itself shares reading and writing, so the sharing violation can only come from
    // what the hold refuses to share.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    // If the open succeeds against expectation, the handle is closed so that it does not itself
    // block the move and the deletion below.
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    // Renaming and deleting both need delete access, which the hold does not share either.
    EXPECT_FALSE(MoveFileA(path.c_str(), moved.c_str()));
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    // Reading, as the system does to start it, stays possible.
    std::string image;
    EXPECT_TRUE(readWholeFile(path.c_str(), image));

    hold.reset();
    // The same move succeeds once the hold is released. This shows that the hold was the obstacle
    // and that the deletion above left the file in place.
    EXPECT_TRUE(MoveFileA(path.c_str(), moved.c_str()));
}

} // namespace
} // namespace nivo
