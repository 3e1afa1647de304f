// The update check and install against a scripted platform: settings, questions, network and an
// in-memory file system. The XML reply is parsed by the build's real XML backend.
#include "update/auto_updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nivo {
namespace {

// The state behind the scripted platform: a test fills it in, runs a check and reads the traces
// afterwards. The fakes keep references to it, so it must outlive the updater. The check runs
// beside the test's thread, and the two flags polled across threads are atomic; the plain members
// are to be touched while no check is running.
struct FakeWorld {
    // Settings (one store) and questions.
    std::map<std::string, std::int32_t> ints;
    std::map<std::string, std::string> texts;
    bool settingsOpened = false;
    std::vector<bool> answers; // Yes or No, taken in order; Yes when empty
    // Holds the questions that were put on screen, with a copy of their texts. One refused because
    // questions were already withdrawn is not recorded.
    std::vector<std::pair<int, UpdatePrompt>> asked;
    std::function<void()> whileAsking; // the user's doing while a question is on screen
    bool withdrawn = false;
    int closes = 0;
    // The program and the user.
    std::string version = "1.13";
    unsigned major = 1;
    unsigned minor = 13;
    std::string language = "zh";
    std::int64_t now = 1700000000;
    // Network and files.
    std::map<std::string, std::string> server; // URL -> body
    bool silentServer = false;                 // a query waits until the transfers are cancelled
    std::atomic<bool> cancelled{false};
    std::atomic<bool> waiting{false}; // a query waits on the silent server
    std::vector<std::string> queries;
    std::map<std::string, std::string> files; // path -> contents
    std::set<std::string> directories;
    // While a path is in this set the fake refuses to delete it or to move it away.
    std::set<std::string> held; // files held open against writes
    std::vector<std::pair<std::string, std::string>> launches;
    // Runs parallel to launches: entry i tells whether the file of launch i was held at the moment
    // it was started.
    std::vector<bool> heldAtLaunch;
    std::string programSigner = "ours"; // empty: the running program is unsigned
};

// Keeps a file in the world's held set while it lives.
class FakeHeldFile final : public HeldFile {
public:
    FakeHeldFile(FakeWorld& world, std::string path) : world_(world), path_(std::move(path))
    {
        // The parameter has been moved from by now, so the member has to be used here.
        world_.held.insert(path_);
    }
    ~FakeHeldFile() override { world_.held.erase(path_); }
    // A copy would release the path when it dies, while the original still counts as holding it.
    FakeHeldFile(const FakeHeldFile&) = delete;
    FakeHeldFile& operator=(const FakeHeldFile&) = delete;

private:
    FakeWorld& world_;
    std::string path_;
};

class FakeSettings final : public UpdateSettings {
public:
    explicit FakeSettings(FakeWorld& world) : world_(world) {}
    std::int32_t getInt(const char* name, std::int32_t defaultValue) override
    {
        auto found = world_.ints.find(name);
        return found == world_.ints.end() ? defaultValue : found->second;
    }
    bool setInt(const char* name, std::int32_t value) override
    {
        world_.ints[name] = value;
        return true;
    }
    // A missing text gives an empty output and false, so a caller can tell it from a stored empty
    // text.
    bool getString(const char* name, String& output) override
    {
        auto found = world_.texts.find(name);
        output = found == world_.texts.end() ? "" : found->second.c_str();
        return found != world_.texts.end();
    }
    bool setString(const char* name, const char* text) override
    {
        world_.texts[name] = text;
        return true;
    }

private:
    FakeWorld& world_;
};

// Archives are lines "name=contents"; "BROKEN" fails the extraction. An image's signature verifies
// when its contents say "signed"; "signed-by-other" names another publisher than ours.
class FakePlatform final : public UpdatePlatform {
public:
    explicit FakePlatform(FakeWorld& world) : world_(world) {}

    // The arguments are ignored and each opening gets a new adapter over the same maps. What one
    // check stores is therefore there for the next one, even for a new updater in the same world.
    std::unique_ptr<UpdateSettings> openSettings(bool, bool, const char*) override
    {
        world_.settingsOpened = true;
        return std::make_unique<FakeSettings>(world_);
    }
    // Lifts an earlier withdrawal. Without this, a check started after withdrawQuestions would
    // have its questions refused unseen.
    bool attach(void*) override
    {
        world_.withdrawn = false;
        return true;
    }
    void detach() override {}
    // The withdrawal is looked at twice: before recording, for a question that comes too late, and
    // after the callback, for one taken away while on screen. Just a question that passes both
    // uses up a scripted answer.
    bool ask(int question, const UpdatePrompt& prompt) override
    {
        if (world_.withdrawn)
            return false; // not shown
        world_.asked.emplace_back(question, prompt);
        if (world_.whileAsking)
            world_.whileAsking();
        if (world_.withdrawn)
            return false; // the box was closed with No
        if (world_.answers.empty())
            return true;
        const bool answer = world_.answers.front();
        world_.answers.erase(world_.answers.begin());
        return answer;
    }
    void closeOwner() override { ++world_.closes; }
    void withdrawQuestions() override { world_.withdrawn = true; }
    bool programVersion(String& text, unsigned& major, unsigned& minor) override
    {
        text = world_.version.c_str();
        major = world_.major;
        minor = world_.minor;
        return true;
    }
    String machineIdText() override { return "1A2B-3C4D-5E6F-7081"; }
    String userLanguage() override { return String(world_.language); }
    std::int64_t now() override { return world_.now; }
    String programPath() override { return "/prog/Nivo.exe"; }
    String localDateTimeText(std::int64_t seconds) override { return String(std::to_string(seconds)); }
    // Hands out the scripted reply, or blocks while the silent server is set and the transfers are
    // not cancelled. False stands for a failed query, be it cancelled or without a reply.
    bool get(const char* url, String& reply) override
    {
        // Recorded before any waiting or failing, so a cancelled query is counted too.
        world_.queries.push_back(url);
        // Raised after the query is recorded, so a test that sees it knows that the check has
        // reached the network.
        world_.waiting.store(world_.silentServer);
        while (world_.silentServer && !world_.cancelled.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // This holds for a server that answers as well, so after a cancel the queries fail until
        // allowTransfers clears the flag.
        if (world_.cancelled.load())
            return false;
        auto found = world_.server.find("query"); // every query gets the one reply
        if (found == world_.server.end())
            return false;
        reply = found->second.c_str();
        return true;
    }
    bool download(const char* url, const char* destination) override
    {
        auto found = world_.server.find(url);
        if (found == world_.server.end())
            return false;
        world_.files[destination] = found->second;
        return true;
    }
    void cancelTransfers() override { world_.cancelled.store(true); }
    void allowTransfers() override { world_.cancelled.store(false); }
    bool fileExists(const char* path) override { return world_.files.count(path) != 0; }
    // Fails for a held file and for a missing one.
    bool deleteFile(const char* path) override
    {
        return !world_.held.count(path) && world_.files.erase(path) != 0;
    }
    // An existing target makes the move fail and nothing is overwritten, so an old backup has to
    // be deleted before a new one can take its name.
    bool moveFile(const char* from, const char* to) override
    {
        if (!world_.files.count(from) || world_.files.count(to) || world_.held.count(from))
            return false;
        world_.files[to] = world_.files[from];
        world_.files.erase(from);
        return true;
    }
    // Unpacks the line format by adding each name directly to the directory, which must therefore
    // end in a separator. "lang/zh.txt=text" below "/prog/" becomes "/prog/lang/zh.txt" holding
    // "text". A broken archive fails before anything is written.
    bool extractZip(const char* archive, const char* directory, std::vector<String>& written) override
    {
        // The lookup throws if the archive is not there, so an extraction without its download
        // cannot pass for an ordinary failure.
        const std::string contents = world_.files.at(archive);
        if (contents == "BROKEN")
            return false;
        std::size_t start = 0;
        while (start < contents.size()) {
            std::size_t end = contents.find('\n', start);
            // The last line needs no line break after it.
            if (end == std::string::npos)
                end = contents.size();
            const std::string line = contents.substr(start, end - start);
            const std::string path = directory + line.substr(0, line.find('='));
            world_.files[path] = line.substr(line.find('=') + 1);
            written.emplace_back(path.c_str());
            start = end + 1;
        }
        return true;
    }
    std::string readFileStart(const char* path, std::size_t count) override
    {
        auto found = world_.files.find(path);
        return found == world_.files.end() ? std::string() : found->second.substr(0, count);
    }
    bool createDirectory(const char* path) override
    {
        world_.directories.insert(path);
        return true;
    }
    // Works by plain prefix on the path text, for files and folders alike; the maps have no real
    // tree.
    void removeDirectoryTree(const char* path) override
    {
        const std::string prefix = path;
        std::erase_if(world_.files, [&](const auto& file) { return file.first.starts_with(prefix); });
        std::erase_if(world_.directories,
                      [&](const std::string& folder) { return folder.starts_with(prefix); });
    }
    // Reads the signer out of the contents and leaves the verdict to the program's own
    // publisherVerdict, so the tests exercise the real rule. A missing file has no signer.
    // Contents meant as not signed must avoid the letters "signed" altogether, as even "unsigned"
    // would match.
    ImageTrust checkPublisher(const char* path, std::unique_ptr<HeldFile>* hold) override
    {
        std::string signer;
        if (world_.files.count(path)) {
            const std::string& contents = world_.files.at(path);
            // This marker contains the word "signed" too, so it must be tried first or another
            // publisher's file would pass for ours.
            if (contents.find("signed-by-other") != std::string::npos)
                signer = "other";
            else if (contents.find("signed") != std::string::npos)
                signer = "ours";
        }
        const ImageTrust trust = publisherVerdict(world_.programSigner, signer);
        // The hold is handed out for a trusted file alone, and just to a caller that asks; it
        // lasts until the caller drops the object.
        if (hold && trust == ImageTrust::Trusted)
            *hold = std::make_unique<FakeHeldFile>(world_, path);
        return trust;
    }
    // Notes at this moment whether the file is held, because the hold may be gone by the time the
    // test looks.
    bool launch(const char* file, const char* directory) override
    {
        world_.launches.emplace_back(file, directory ? directory : "");
        world_.heldAtLaunch.push_back(world_.held.count(file) != 0);
        return true;
    }

private:
    FakeWorld& world_;
};

// A start as the program makes it at start-up; without a last-check name, as the dialog makes it.
UpdateCheckRequest startupRequest(const char* url = "http://u.test/u", const char* lastCheck = "LastCheck",
                                  std::uint32_t mode = 0)
{
    UpdateCheckRequest request;
    request.url = url;
    request.currentUserRoot = true;
    request.keyPath = "Software\\Kavrin\\Nivo";
    request.lastCheckName = lastCheck;
    request.modeFlags = mode;
    return request;
}

// One check of a fresh updater in `world`, waiting for it to end. Whether it was started.
bool checkIn(FakeWorld& world, const UpdateCheckRequest& request = startupRequest())
{
    // The updater is fresh for each call, so anything carried from one check to the next has to
    // come through the world.
    AutoUpdater updater(std::make_unique<FakePlatform>(world));
    const bool started = updater.start(request);
    // The wait must come before stop: stop breaks off a running check, and the test would then see
    // half of its work.
    updater.waitForCheck();
    updater.stop();
    return started;
}

class AutoUpdaterTest : public ::testing::Test {
protected:
    AutoUpdaterTest() : updater_(std::make_unique<FakePlatform>(world_)) {}

    // A check of the fixture's updater, waiting for it to end.
    bool check(const char* url = "http://updates.test/data/update.php?p=nivo",
               const char* lastCheck = "LastCheck", std::uint32_t mode = 0)
    {
        // The same updater serves all checks of a test, so this also covers starting again after a
        // stop.
        const bool started = updater_.start(startupRequest(url, lastCheck, mode));
        updater_.waitForCheck();
        updater_.stop();
        return started;
    }

    // Scripts the answer to the update query. The question's text is there in English and Chinese,
    // and the world's language is zh, so the Chinese one is shown unless a test changes the
    // language.
    void reply(const std::string& version, const std::string& files,
               const std::string& restart = "<restart/>")
    {
        world_.server["query"] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><version>" + version +
                                 "</version><application>Nivo</application><info><en>Update?</en>"
                                 "<zh>Gengxin?</zh></info><help>http://help.test/</help>" +
                                 restart + "<files>" + files + "</files></update>";
    }

    // Must be declared before the updater, whose platform keeps a reference to it: members are
    // built in this order and destroyed in reverse.
    FakeWorld world_;
    AutoUpdater updater_;
};

TEST_F(AutoUpdaterTest, WeeklyLimit)
{
    const std::int64_t now = 1700000000;
    // A week is 7 * 86400 = 604800 seconds, and exactly that much is not enough. The marker -1
    // skips one check and is replaced by 0. Without a last-check name the limit does not apply and
    // the stored time stays as it was.
    const struct {
        const char* name;
        bool stored;
        std::int32_t lastCheck;
        const char* lastCheckName;
        bool queried;
        std::int32_t after;
    } cases[] = {
        {"never checked", false, 0, "LastCheck", true, static_cast<std::int32_t>(now)},
        {"100 seconds ago", true, static_cast<std::int32_t>(now - 100), "LastCheck", false,
         static_cast<std::int32_t>(now - 100)},
        {"exactly a week ago", true, static_cast<std::int32_t>(now - 604800), "LastCheck", false,
         static_cast<std::int32_t>(now - 604800)},
        {"8 days ago", true, static_cast<std::int32_t>(now - 8 * 86400), "LastCheck", true,
         static_cast<std::int32_t>(now)},
        {"skip marker", true, -1, "LastCheck", false, 0},
        {"from the dialog", true, static_cast<std::int32_t>(now - 100), nullptr, true,
         static_cast<std::int32_t>(now - 100)},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.now = now;
        if (c.stored)
            world.ints["LastCheck"] = c.lastCheck;
        // A check that is not due shows twice: start returns false and no query is sent.
        EXPECT_EQ(c.queried, checkIn(world, startupRequest("http://u.test/u", c.lastCheckName))) << c.name;
        EXPECT_EQ(c.queried, !world.queries.empty()) << c.name;
        EXPECT_EQ(c.after, world.ints["LastCheck"]) << c.name;
    }
}

TEST_F(AutoUpdaterTest, StopEndsACheckThatWaitsOnASilentServer)
{
    reply("1.14", "");
    world_.silentServer = true;
    ASSERT_TRUE(updater_.start(startupRequest("http://u.test/u", nullptr)));
    // Stopping before the query hangs would prove nothing, so the test waits until the check is
    // inside it.
    while (!world_.waiting.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto before = std::chrono::steady_clock::now();
    updater_.stop();
    // The fake server would wait forever without the cancel; five seconds leaves ample room for a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // The reply offers 1.14, but a cancelled query returns without it, so there is nothing to ask
    // about.
    EXPECT_TRUE(world_.asked.empty());

    // The next check may use the network again.
    world_.silentServer = false;
    check("http://u.test/u", nullptr);
    // The cancelled query counts as the first. The question on the next line shows that the second
    // got its reply, which needs the cancel flag to have been cleared in between.
    EXPECT_EQ(2u, world_.queries.size());
    EXPECT_EQ(1u, world_.asked.size());
}

TEST_F(AutoUpdaterTest, SkipMarkerDelaysOnlyTheNextCheck)
{
    // The first check turns the marker into 0, which reads as a time long past, so the second
    // check is due at once.
    world_.ints["LastCheck"] = -1;
    check();
    EXPECT_TRUE(world_.queries.empty());
    check();
    EXPECT_EQ(1u, world_.queries.size());
}

TEST_F(AutoUpdaterTest, EmptyUpdateUrlMeansNoCheck)
{
    EXPECT_FALSE(check(""));
    EXPECT_TRUE(world_.queries.empty());
    // Looked up with count, since indexing the map would create the very entry that must be
    // absent.
    EXPECT_EQ(0, world_.ints.count("LastCheck"));
}

TEST_F(AutoUpdaterTest, QueryUrls)
{
    // The parameters are joined with ? or, when the address already has a query, with &. The
    // inventory form carries the language and falls back to en when the user's is empty.
    const struct {
        const char* url;
        std::uint32_t mode;
        const char* language;
        const char* expected;
    } cases[] = {
        {"http://u.test/update", 0, "zh", "http://u.test/update?v=1.13&id=1A2B-3C4D-5E6F-7081"},
        {"http://u.test/data/update.php?p=nivo", 0, "zh",
         "http://u.test/data/update.php?p=nivo&v=1.13&id=1A2B-3C4D-5E6F-7081"},
        {"http://u.test/u", AutoUpdater::kInventoryQuery, "zh",
         "http://u.test/u?a=updates&d=0&f=16&l=zh&g=1A2B-3C4D-5E6F-7081&i=<Tovrel><Inventory><Item "
         "Type=\"1\" "
         "Name=\"\" Version=\"1.13\" /></Inventory></Tovrel>"},
        {"http://u.test/u?x=1", AutoUpdater::kInventoryQuery, "",
         "http://u.test/u?x=1&a=updates&d=0&f=16&l=en&g=1A2B-3C4D-5E6F-7081&i=<Tovrel><Inventory><Item "
         "Type=\"1\" "
         "Name=\"\" Version=\"1.13\" /></Inventory></Tovrel>"},
    };
    // No reply is scripted, so each check ends after its query; the recorded address is all that
    // is compared.
    for (const auto& c : cases) {
        world_.queries.clear();
        world_.language = c.language;
        check(c.url, nullptr, c.mode);
        ASSERT_EQ(1u, world_.queries.size()) << c.url;
        EXPECT_EQ(c.expected, world_.queries[0]);
    }
}

TEST_F(AutoUpdaterTest, OffersOnlyANewerMinorVersion)
{
    // Against the running 1.13 an offer needs a minor number above 13 and a major number not below
    // 1: 2.14 meets both, 2.0 fails the first and 0.20 the second. Text without two numbers is not
    // offered.
    const struct {
        const char* version;
        bool offered;
    } cases[] = {
        {"1.13", false}, {"1.14", true}, {"2.14", true}, {"2.0", false},
        {"0.20", false}, {"1", false},   {"x.y", false},
    };
    for (const auto& c : cases) {
        world_.asked.clear();
        // An empty list would mean Yes and lead on into the install, so each row gets its own No.
        world_.answers = {false};
        reply(c.version, "");
        // Without a last-check name neither the weekly limit nor a remembered No from an earlier
        // row can hide the question.
        check("http://u.test/data/update.php?p=nivo", nullptr);
        EXPECT_EQ(c.offered, !world_.asked.empty()) << c.version;
    }
}

TEST_F(AutoUpdaterTest, TheQuestionCarriesTheReplysTexts)
{
    reply("1.14", "");
    world_.answers = {false};
    check();
    ASSERT_EQ(1u, world_.asked.size());
    EXPECT_EQ(UpdatePlatform::kAskUpdate, world_.asked[0].first);
    EXPECT_EQ("Nivo", world_.asked[0].second.caption.str());
    EXPECT_EQ("Gengxin?", world_.asked[0].second.info.str()); // the user's language
    EXPECT_EQ("http://help.test/", world_.asked[0].second.helpUrl.str());

    world_.asked.clear();
    // The first check left its time and the declined 1.14 behind; either one would keep the same
    // version from being asked about again.
    world_.ints.clear();
    world_.texts.clear();
    world_.language = "de"; // not in the reply: English
    // The element names differ in case from the other replies and must be found all the same.
    // There is no application element, so the caption is expected to be empty.
    world_.server["query"] = "<Update><VERSION>1.14</VERSION><info><en>Update?</en></info></Update>";
    world_.answers = {false};
    check();
    ASSERT_EQ(1u, world_.asked.size());
    EXPECT_EQ("Update?", world_.asked[0].second.info.str());
    EXPECT_EQ("", world_.asked[0].second.caption.str());

    world_.asked.clear();
    world_.texts.clear();
    world_.server["query"] = "<update><version>1.14</version><info><fr>Oui?</fr></info></update>";
    check();
    EXPECT_TRUE(world_.asked.empty()); // no text to ask with
}

TEST_F(AutoUpdaterTest, HelpButtonOnlyForWebAddresses)
{
    const struct {
        const char* help;
        const char* kept;
    } cases[] = {
        {"<help>http://help.test/nivo</help>", "http://help.test/nivo"},
        {"<help>HTTPS://help.test/</help>", "HTTPS://help.test/"},
        {"<help>C:\\Windows\\system32\\calc.exe</help>", ""},
        {"<help>file:///C:/run.bat</help>", ""},
        {"<help>\\\\host\\share\\x.exe</help>", ""},
        {"<help>httpx://help.test/</help>", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        world_.asked.clear();
        // The rows share one world and offer the same version, so the remembered No and the check
        // time are wiped each time.
        world_.texts.clear();
        world_.ints.clear();
        world_.answers = {false};
        world_.server["query"] =
            std::string("<update><version>1.14</version><info><en>Up?</en></info>") + c.help + "</update>";
        check();
        ASSERT_EQ(1u, world_.asked.size()) << c.help;
        EXPECT_EQ(c.kept, world_.asked[0].second.helpUrl.str()) << c.help;
    }
}

TEST_F(AutoUpdaterTest, DeclinedVersionIsNotOfferedAgain)
{
    reply("1.14", "");
    world_.answers = {false};
    check();
    EXPECT_EQ("1.14", world_.texts["LastCheckVersion"]);
    world_.ints.clear(); // a week later
    // If the question came up again the empty answer list would say Yes, and the count below would
    // be 2.
    check();
    EXPECT_EQ(1u, world_.asked.size());
    world_.ints.clear();
    // The remembered No covers one version: 1.15 differs from the stored 1.14, so it is asked
    // about and then stored in its place.
    reply("1.15", "");
    world_.answers = {false};
    check();
    EXPECT_EQ(2u, world_.asked.size());
    EXPECT_EQ("1.15", world_.texts["LastCheckVersion"]);

    // From the dialog nothing is remembered.
    world_.texts.clear();
    world_.answers = {false};
    // Version 1.15 is declined here as before, but without a last-check name no text is written.
    check("http://u.test/data/update.php?p=nivo", nullptr);
    EXPECT_TRUE(world_.texts.empty());
}

TEST_F(AutoUpdaterTest, QuestionWithdrawnAtExitIsNoButNotADecline)
{
    world_.files["/prog/Nivo.exe"] = "MZ old signed";
    world_.server["http://d.test/Nivo.exe"] = "MZ new signed";
    reply("1.14", "<url name=\"Nivo.exe\">http://d.test/Nivo.exe</url>");
    // The callback runs inside ask, on the check's own path, so the withdrawal falls between
    // showing the question and reading an answer.
    world_.whileAsking = [this] { updater_.withdrawQuestions(); };
    check();
    EXPECT_EQ(1u, world_.asked.size());
    // A remembered version would suppress the question at the next start, so a withdrawal must
    // leave no entry at all.
    EXPECT_EQ(0u, world_.texts.count("LastCheckVersion"));
    EXPECT_EQ("MZ old signed", world_.files["/prog/Nivo.exe"]); // nothing installed
    EXPECT_EQ(0, world_.closes);

    // The next start asks again, and a Yes then installs.
    world_.whileAsking = nullptr;
    // The first check stored its time, and the weekly limit would stop the second.
    world_.ints.clear();
    // Starting again lifts the withdrawal, and with no scripted answers the question is taken as
    // accepted.
    check();
    EXPECT_EQ(2u, world_.asked.size());
    EXPECT_EQ("MZ new signed", world_.files["/prog/Nivo.exe"]);
}

TEST_F(AutoUpdaterTest, InstallsPlainFileAndArchiveThenRelaunches)
{
    world_.files["/prog/Nivo.exe"] = "MZ old signed";
    // A backup from an earlier update stands in the way. As a move does not overwrite, the install
    // has to delete it before Nivo.exe can be moved there.
    world_.files["/prog/Nivo_old.exe"] = "MZ older signed";
    world_.files["/prog/data.txt"] = "old data";
    world_.server["http://d.test/Nivo.exe"] = "MZ new signed";
    world_.server["http://d.test/data.zip"] = "data.txt=new data\nlang/zh.txt=text";
    // The unknown element between the two entries must be passed over without ending the list.
    reply("1.14",
          "<url name=\"Nivo.exe\">http://d.test/Nivo.exe</url><other/>"
          "<url name=\"data.txt\" zip=\"data.zip\">http://d.test/data.zip</url>",
          "<restart><en></en></restart>");
    world_.answers = {true};
    check();
    EXPECT_EQ(1u, world_.asked.size()); // an empty restart text relaunches without asking
    EXPECT_EQ("MZ new signed", world_.files["/prog/Nivo.exe"]);
    EXPECT_EQ("MZ old signed", world_.files["/prog/Nivo_old.exe"]);
    // The backup is named after the entry's name, data.txt, and not after the archive that brings
    // the new contents.
    EXPECT_EQ("old data", world_.files["/prog/data_old.txt"]);
    EXPECT_EQ("new data", world_.files["/prog/data.txt"]);
    // The archive holds more than the entry names, and its subfolder is created along with the
    // file.
    EXPECT_EQ("text", world_.files["/prog/lang/zh.txt"]);
    EXPECT_EQ(0u, world_.files.count("/prog/data_new.zip")); // the archive is deleted
    EXPECT_EQ(0u, world_.files.count("/prog/Nivo_new.exe"));
    ASSERT_EQ(1u, world_.launches.size());
    EXPECT_EQ("/prog/Nivo.exe", world_.launches[0].first);
    EXPECT_EQ("/prog/", world_.launches[0].second);
    EXPECT_TRUE(world_.heldAtLaunch[0]); // held from its check until it was started
    // The hold ends after the launch; one that lingered would block the file's next replacement.
    EXPECT_TRUE(world_.held.empty());
    EXPECT_EQ(0u, world_.files.count("/prog/update-staging/data.txt"));
    EXPECT_EQ(std::set<std::string>{"/prog/lang"}, world_.directories); // the staging folder is gone
    EXPECT_EQ(1, world_.closes);
    // Trusted doubles as the value for a check in which nothing was refused.
    EXPECT_EQ(ImageTrust::Trusted, updater_.lastRefusal());
}

TEST_F(AutoUpdaterTest, RestartQuestionAndItsAbsence)
{
    // The first answer goes to the update question and the second to the restart question. Without
    // a restart element there is no second question and no launch, though the files are installed
    // all the same.
    const struct {
        const char* name;
        const char* restart;
        std::vector<bool> answers;
        std::size_t launches;
    } cases[] = {
        {"asked and accepted", "<restart><zh>Restart?</zh></restart>", {true, true}, 1},
        {"asked and refused", "<restart><zh>Restart?</zh></restart>", {true, false}, 0},
        {"no restart element", "", {true}, 0},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.files["/prog/Nivo.exe"] = "MZ running signed";
        world.files["/prog/readme.html"] = "old";
        world.server["http://d.test/readme.html"] = "new";
        world.server["query"] =
            std::string("<update><version>1.14</version><info><en>Up?</en></info>") + c.restart +
            "<files><url name=\"readme.html\">http://d.test/readme.html</url></files></update>";
        world.answers = c.answers;
        EXPECT_TRUE(checkIn(world)) << c.name;
        EXPECT_EQ("new", world.files["/prog/readme.html"]) << c.name; // installed in every case
        // A name ending in .html keeps that ending in front of the suffix and gets it once more
        // after it.
        EXPECT_EQ("old", world.files["/prog/readme.html_old.html"]) << c.name;
        EXPECT_EQ(c.launches, world.launches.size()) << c.name;
        // The owner is closed together with a launch, so a refused restart leaves the program
        // open.
        EXPECT_EQ(static_cast<int>(c.launches), world.closes) << c.name;
    }
}

TEST_F(AutoUpdaterTest, InstallerWithoutNameStaysInTheProgramsFolderAndIsLaunched)
{
    // The entry has no name, so it is taken from the end of the address: setup.exe, saved as
    // setup_new.exe. It is started under that name and not moved into place.
    world_.server["http://d.test/get.php?f=setup.exe"] = "MZ installer signed";
    reply("1.14", "<url>http://d.test/get.php?f=setup.exe</url>", "<restart><en/></restart>");
    check();
    const std::map<std::string, std::string> files = {{"/prog/setup_new.exe", "MZ installer signed"}};
    // The whole map is compared, so a stray backup or a leftover copy would fail the test too.
    EXPECT_EQ(files, world_.files); // nothing outside the program's folder
    ASSERT_EQ(1u, world_.launches.size());
    EXPECT_EQ("/prog/setup_new.exe", world_.launches[0].first);
    // An installer is launched without a directory, unlike the program itself, which gets its own
    // folder.
    EXPECT_EQ("", world_.launches[0].second);
    EXPECT_TRUE(world_.heldAtLaunch[0]);
}

TEST_F(AutoUpdaterTest, ExecuteValueIsLaunchedFromTheProgramsDirectory)
{
    // Only a signed program is started; a document or script from the reply is not, and the program
    // then stays open.
    const struct {
        const char* execute;
        std::size_t launches;
    } cases[] = {{"tool.exe", 1},
                 {"notes.txt", 0},
                 {"plain.exe", 0}, // not an image: the shell would hand it to whatever runs it
                 {"unsigned.exe", 0},
                 {"..\\tool.exe", 0},
                 {"C:\\Windows\\notepad.exe", 0},
                 {"", 0}};
    for (const auto& c : cases) {
        FakeWorld world;
        world.files["/prog/notes.txt"] = "old";
        world.files["/prog/tool.exe"] = "MZ tool signed";
        // The contents carry the word that the fake takes for our signature, so it is the missing
        // MZ at the start that rules this file out.
        world.files["/prog/plain.exe"] = "@echo signed";
        world.files["/prog/unsigned.exe"] = "MZ tool";
        world.server["http://d.test/notes.txt"] = "new";
        world.server["query"] =
            std::string("<update><version>1.14</version><info><en>Up?</en></info>"
                        "<restart><en/></restart><files><execute>") +
            c.execute + "</execute><url name=\"notes.txt\">http://d.test/notes.txt</url></files></update>";
        EXPECT_TRUE(checkIn(world)) << c.execute;
        // A refused launch does not undo the update: the new file is in place in each row, and
        // just the start and the closing are left out.
        EXPECT_EQ("new", world.files["/prog/notes.txt"]) << c.execute;
        ASSERT_EQ(c.launches, world.launches.size()) << c.execute;
        EXPECT_EQ(static_cast<int>(c.launches), world.closes) << c.execute;
        if (c.launches) {
            EXPECT_EQ("/prog/tool.exe", world.launches[0].first);
            EXPECT_EQ("/prog/", world.launches[0].second);
        }
    }
}

TEST_F(AutoUpdaterTest, InstallerMustBeAProgramOfOurPublisherBeforeAnythingIsTouched)
{
    // Each row breaks one condition or more: the ending is not a program's, the contents are not
    // an image, the signature is missing, or it is another publisher's. The last two have signed
    // images and fail by their names alone.
    const struct {
        const char* url;
        const char* contents;
    } cases[] = {
        {"http://d.test/get.php?f=run.bat", "@echo off signed"},
        {"http://d.test/get.php?f=setup.exe", "MZ installer"},
        {"http://d.test/get.php?f=setup.exe", "MZ installer signed-by-other"},
        {"http://d.test/page.hta", "<script>signed</script>"},
        {"http://d.test/x.bat", "MZ a signed program under a script's name"},
        {"http://d.test/x.com", "MZ a signed program under another name"},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.files["/prog/Nivo.exe"] = "MZ running signed";
        world.files["/prog/readme.html"] = "old";
        world.server["http://d.test/readme.html"] = "new";
        world.server[c.url] = c.contents;
        world.server["query"] = std::string("<update><version>1.14</version><info><en>Up?</en></info>"
                                            "<restart><en/></restart><files><url>") +
                                c.url +
                                "</url><url name=\"readme.html\">http://d.test/readme.html</url></files>"
                                "</update>";
        // True tells just that the check was started; the refusal shows in the files and launches
        // below.
        EXPECT_TRUE(checkIn(world)) << c.url;
        // The second entry is a harmless page that could be installed, and it must stay out as
        // well, since the installer is judged before any file is replaced.
        const std::map<std::string, std::string> untouched = {{"/prog/Nivo.exe", "MZ running signed"},
                                                              {"/prog/readme.html", "old"}};
        EXPECT_EQ(untouched, world.files) << c.url; // the installer is gone again
        EXPECT_TRUE(world.launches.empty()) << c.url;
        EXPECT_EQ(0, world.closes) << c.url;
    }
}

TEST_F(AutoUpdaterTest, UnsignedProgramIsRejectedBeforeAnythingIsBackedUp)
{
    world_.files["/prog/Nivo.exe"] = "MZ old signed";
    world_.files["/prog/readme.html"] = "old";
    world_.server["http://d.test/readme.html"] = "new";
    world_.server["http://d.test/Nivo.exe"] = "MZ tampered";
    // The bad image comes second on purpose. The page before it must be neither replaced nor
    // backed up, which works only if the downloads are all checked before the first backup.
    reply("1.14",
          "<url name=\"readme.html\">http://d.test/readme.html</url>"
          "<url name=\"Nivo.exe\">http://d.test/Nivo.exe</url>",
          "<restart><en/></restart>");
    check();
    EXPECT_EQ(0u, world_.files.count("/prog/Nivo_new.exe")); // deleted
    EXPECT_EQ("MZ old signed", world_.files["/prog/Nivo.exe"]);
    EXPECT_EQ("old", world_.files["/prog/readme.html"]);
    EXPECT_EQ(0u, world_.files.count("/prog/Nivo_old.exe"));
    EXPECT_EQ(0u, world_.files.count("/prog/readme.html_old.html"));
    EXPECT_TRUE(world_.launches.empty());
    EXPECT_EQ(0, world_.closes);
}

TEST_F(AutoUpdaterTest, OnlyOurPublishersImagesAreTaken)
{
    const struct {
        const char* name;
        const char* programSigner;
        const char* image;
        ImageTrust refusal;
    } cases[] = {
        {"ours", "ours", "MZ new signed", ImageTrust::Trusted},
        {"another publisher", "ours", "MZ new signed-by-other", ImageTrust::OtherPublisher},
        {"not signed", "ours", "MZ new", ImageTrust::NotSigned},
        {"unsigned running program", "", "MZ new signed", ImageTrust::ProgramUnsigned},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.programSigner = c.programSigner;
        // The contents do not say who signed the running program; programSigner does.
        world.files["/prog/Nivo.exe"] = "MZ running";
        world.server["http://d.test/Nivo.exe"] = c.image;
        world.server["query"] =
            "<update><version>1.14</version><info><en>Up?</en></info><restart><en/></restart>"
            "<files><url name=\"Nivo.exe\">http://d.test/Nivo.exe</url></files></update>";
        // Built here and not through checkIn, because the reason for the refusal has to be read
        // from the updater afterwards.
        AutoUpdater updater(std::make_unique<FakePlatform>(world));
        ASSERT_TRUE(updater.start(startupRequest())) << c.name;
        updater.waitForCheck();
        updater.stop();
        const bool taken = c.refusal == ImageTrust::Trusted;
        EXPECT_EQ(c.refusal, updater.lastRefusal()) << c.name;
        // A refused image leaves the running program's file as it was, without a rename in between
        // that would show here.
        EXPECT_EQ(taken ? c.image : "MZ running", world.files["/prog/Nivo.exe"]) << c.name;
        EXPECT_EQ(taken ? 1u : 0u, world.launches.size()) << c.name;
    }
}

TEST_F(AutoUpdaterTest, ArchiveIsPlacedOnlyWhenAllOfItVerified)
{
    // Each archive starts with a good data.txt and ends with a file that is not allowed. The good
    // one must not be placed ahead of the refusal, so the contents are judged as a whole.
    // PORTABLE.DAT shows that letter case does not matter.
    const struct {
        const char* name;
        const char* archive;
    } cases[] = {
        {"unsigned library", "data.txt=new\nhelper.dll=MZ tampered"},
        {"another publisher's library", "data.txt=new\nhelper.dll=MZ signed-by-other"},
        {"settings file", "data.txt=new\nNivo.ini=[Settings]"},
        {"portable marker", "data.txt=new\nPORTABLE.DAT=1"},
        {"staging folder", "data.txt=new\nupdate-staging/x.txt=x"},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.files["/prog/data.txt"] = "old";
        world.server["http://d.test/a.zip"] = c.archive;
        world.server["query"] =
            "<update><version>1.14</version><info><en>Up?</en></info><restart><en/></restart>"
            "<files><url name=\"data.txt\" zip=\"a.zip\">http://d.test/a.zip</url></files>"
            "</update>";
        EXPECT_TRUE(checkIn(world)) << c.name;
        // Only the backup of the entry's file remains; nothing of the archive, no staging folder.
        const std::map<std::string, std::string> files = {{"/prog/data_old.txt", "old"}};
        EXPECT_EQ(files, world.files) << c.name;
        // The staging folder goes away on failure too, not just after a successful install.
        EXPECT_TRUE(world.directories.empty()) << c.name;
        EXPECT_TRUE(world.launches.empty()) << c.name;
    }
}

TEST_F(AutoUpdaterTest, SettingsFileAndPortableMarkerAreNeverWritten)
{
    // The protected name may come from the name, from the zip attribute or from the end of the
    // address. The second row adds other letter case and a trailing dot and blank, which Windows
    // drops when it opens a file.
    const char* const entries[] = {
        "<url name=\"Nivo.ini\">http://d.test/f</url>",
        "<url name=\"nivo.INI. \">http://d.test/f</url>",
        "<url name=\"portable.dat\">http://d.test/f</url>",
        "<url name=\"data.txt\" zip=\"Nivo.ini\">http://d.test/f</url>",
        "<url>http://d.test/get?f=portable.dat</url>",
    };
    for (const char* entry : entries) {
        FakeWorld world;
        // The downloads would succeed, so a missing file on the server cannot be the reason that
        // nothing changes.
        world.server["http://d.test/f"] = "[Settings]";
        world.server["http://d.test/get?f=portable.dat"] = "1";
        world.files["/prog/data.txt"] = "old";
        world.files["/prog/Nivo.ini"] = "mine";
        world.server["query"] = std::string("<update><version>1.14</version><info><en>Up?</en></info>"
                                            "<restart><en/></restart><files>") +
                                entry + "</files></update>";
        EXPECT_TRUE(checkIn(world)) << entry;
        const std::map<std::string, std::string> untouched = {{"/prog/data.txt", "old"},
                                                              {"/prog/Nivo.ini", "mine"}};
        EXPECT_EQ(untouched, world.files) << entry;
    }
}

TEST_F(AutoUpdaterTest, ReplyNamesCannotLeaveTheProgramsDirectory)
{
    // The rows try a parent folder, a subfolder, a drive prefix and an empty name, then the same
    // kinds of name through the zip attribute and the end of the address. The address ending in a
    // slash yields an empty name.
    const char* const entries[] = {
        "<url name=\"..\\Nivo.exe\">http://d.test/f</url>",
        "<url name=\"sub/Nivo.exe\">http://d.test/f</url>",
        "<url name=\"C:Nivo.exe\">http://d.test/f</url>",
        "<url name=\"\">http://d.test/f</url>",
        "<url name=\"data.txt\" zip=\"..\\a.zip\">http://d.test/f</url>",
        "<url>http://d.test/get?f=..</url>",
        "<url>http://d.test/dir/</url>",
        "<url>http://d.test/get?f=C:boot.ini</url>",
    };
    for (const char* entry : entries) {
        FakeWorld world;
        // Every address in the table is served, so it is the name that stops the entry and not a
        // failed download.
        world.server["http://d.test/f"] = "data";
        world.server["http://d.test/get?f=.."] = "data";
        world.server["http://d.test/dir/"] = "data";
        world.server["http://d.test/get?f=C:boot.ini"] = "data";
        world.files["/prog/data.txt"] = "old";
        world.server["query"] = std::string("<update><version>1.14</version><info><en>Up?</en></info>"
                                            "<restart><en/></restart><files>") +
                                entry + "</files></update>";
        EXPECT_TRUE(checkIn(world)) << entry;
        EXPECT_EQ(1u, world.files.size()) << entry; // nothing written anywhere
        EXPECT_TRUE(world.launches.empty()) << entry;
    }
}

TEST_F(AutoUpdaterTest, FailedPassesStopTheCheck)
{
    // The rows stop at successive steps. Without an existing b.txt there is nothing to back up,
    // and the download stays behind as b_new.txt. The broken archive fails after the backup was
    // made, so a_old.txt is left, and the archive itself is deleted.
    const struct {
        const char* name;
        const char* files;
        std::map<std::string, std::string> before;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"no url entries", "<other/>", {{"/prog/a.txt", "old"}}, {{"/prog/a.txt", "old"}}},
        {"download fails",
         "<url name=\"a.txt\">http://d.test/none</url>",
         {{"/prog/a.txt", "old"}},
         {{"/prog/a.txt", "old"}}},
        {"nothing to back up",
         "<url name=\"b.txt\">http://d.test/b</url>",
         {{"/prog/a.txt", "old"}},
         {{"/prog/a.txt", "old"}, {"/prog/b_new.txt", "new b"}}},
        {"broken archive",
         "<url name=\"a.txt\" zip=\"z.zip\">http://d.test/broken</url>",
         {{"/prog/a.txt", "old"}},
         {{"/prog/a_old.txt", "old"}}},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.files = c.before;
        world.server["http://d.test/b"] = "new b";
        world.server["http://d.test/broken"] = "BROKEN";
        world.server["query"] = std::string("<update><version>1.14</version><info><en>Up?</en></info>"
                                            "<restart><en/></restart><files>") +
                                c.files + "</files></update>";
        EXPECT_TRUE(checkIn(world)) << c.name;
        EXPECT_EQ(c.after, world.files) << c.name;
        EXPECT_TRUE(world.launches.empty()) << c.name;
    }
}

TEST_F(AutoUpdaterTest, LastCheckText)
{
    const struct {
        bool stored;
        std::int32_t value;
        const char* text;
    } cases[] = {{false, 0, ""}, {true, 0, ""}, {true, -1, ""}, {true, 1700000000, "1700000000"}};
    for (const auto& c : cases) {
        world_.ints.clear();
        // With the time set to now the check is not due and sends no query, yet the updater has
        // received its request, which names the value to read.
        world_.ints["LastCheck"] = static_cast<std::int32_t>(world_.now); // no check now
        check();
        if (c.stored)
            world_.ints["LastCheck"] = c.value;
        else
            world_.ints.erase("LastCheck");
        // The value was changed after the check, so the text must be read afresh at each call. A
        // missing time, 0 and -1 all give no text; the fake writes a real time as its plain
        // seconds.
        EXPECT_EQ(c.text, updater_.lastCheckText().str());
    }
}

TEST(UpdateNames, DerivedFileNames)
{
    // The suffix goes in front of the last extension, so data.tar.gz gives data.tar_new.gz, and at
    // the end when there is none. An .html name stays whole and has its ending repeated after the
    // suffix.
    const struct {
        const char* directory;
        const char* name;
        const char* newName;
        const char* oldName;
    } cases[] = {
        {"C:\\Nivo\\", "Nivo.exe", "C:\\Nivo\\Nivo_new.exe", "C:\\Nivo\\Nivo_old.exe"},
        {"C:\\Nivo\\", "readme.html", "C:\\Nivo\\readme.html_new.html", "C:\\Nivo\\readme.html_old.html"},
        {"C:\\Nivo\\", "LICENSE", "C:\\Nivo\\LICENSE_new", "C:\\Nivo\\LICENSE_old"},
        {"C:\\Nivo\\", "data.tar.gz", "C:\\Nivo\\data.tar_new.gz", "C:\\Nivo\\data.tar_old.gz"},
        {"C:\\a.b\\", "x", "C:\\a.b\\x_new", "C:\\a.b\\x_old"}, // a dot of the folder is no extension
        {"/prog/", "Nivo.exe", "/prog/Nivo_new.exe", "/prog/Nivo_old.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.newName, derivedFileName(c.directory, c.name, "_new").str()) << c.name;
        EXPECT_EQ(c.oldName, derivedFileName(c.directory, c.name, "_old").str()) << c.name;
    }
}

TEST(UpdateNames, PlainNamesUrlNamesAndImages)
{
    // Separators and colons are refused, and so are two dots in a row anywhere, even in a..b.
    // Names of dots and blanks alone are refused as well, whereas a single leading dot is fine.
    const struct {
        const char* name;
        bool plain;
    } names[] = {{"Nivo.exe", true}, {"readme.html", true}, {".hidden", true}, {"", false},
                 {"..", false},      {"a..b", false},       {"a\\b", false},   {"a/b", false},
                 {"C:x", false},     {".", false},          {" ", false},      {". .", false}};
    for (const auto& c : names)
        EXPECT_EQ(c.plain, isPlainFileName(c.name)) << c.name;

    // The name begins after the last equals sign or separator of either kind. An address ending in
    // a slash gives an empty name, which the table above refuses.
    const struct {
        const char* url;
        const char* name;
    } urls[] = {{"http://d.test/get.php?f=setup.exe", "setup.exe"},
                {"http://d.test/files/setup.exe", "setup.exe"},
                {"http://d.test/get?f=a/b\\c.exe", "c.exe"},
                {"http://d.test/dir/", ""}};
    for (const auto& c : urls)
        EXPECT_EQ(c.name, urlFileName(c.url).str()) << c.url;

    // MZ at the start makes an image whatever the file is called. The longer byte sequence counts
    // under .msi and not under .doc, so there the name decides. An empty start, which the fake
    // also returns for a missing file, is no image.
    const struct {
        std::string head;
        const char* path;
        bool image;
    } files[] = {{"MZ\x90", "Nivo.exe", true},
                 {"MZ", "helper.dat", true}, // by contents, not by name
                 {"<html>", "setup.exe", false},
                 {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "setup.msi", true},
                 {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "notes.doc", false},
                 {"", "empty.exe", false}};
    for (const auto& c : files)
        EXPECT_EQ(c.image, isExecutableImage(c.head, c.path)) << c.path;
}

TEST(UpdateNames, ProtectedAndLaunchableNames)
{
    // The comparison ignores letter case and trailing dots and blanks, but the rest of the name
    // must match in full: Nivo.ini.txt and portable.da are free.
    const struct {
        const char* name;
        bool isProtected;
    } names[] = {
        {"Nivo.ini", true},      {"NIVO.INI", true},       {"Nivo.ini. . ", true}, {"portable.dat", true},
        {"Portable.Dat.", true}, {"update-staging", true}, {"Nivo.exe", false},    {"Nivo.ini.txt", false},
        {"other.ini", false},    {"portable.da", false},
    };
    for (const auto& c : names)
        EXPECT_EQ(c.isProtected, isProtectedName(String(c.name), String("C:\\Program Files\\Nivo\\Nivo.exe")))
            << c.name;
    // The protected ini name follows the program's own file name; it is not fixed to Nivo.ini.
    EXPECT_TRUE(isProtectedName(String("Tool.ini"), String("/prog/Tool.exe")));

    // The final extension decides, in any letter case, and just .exe and .msi pass. That is why
    // x.exe.lnk fails although .exe occurs in it.
    const struct {
        const char* path;
        bool launchable;
    } launches[] = {{"/prog/setup.exe", true}, {"/prog/SETUP.MSI", true},  {"/prog/x.bat", false},
                    {"/prog/x.hta", false},    {"/prog/x.exe.lnk", false}, {"/prog/x.com", false},
                    {"/prog/x", false}};
    for (const auto& c : launches)
        EXPECT_EQ(c.launchable, isLaunchableName(String(c.path))) << c.path;
}

// A given host is put between the scheme and a fixed path, with its port kept. An empty host gives
// an empty address, and a start with an empty address makes no check.
TEST(UpdateNames, UpdateUrlFromHost)
{
    EXPECT_EQ("http://127.0.0.1:8080/data/update.php?p=nivo", updateUrl("127.0.0.1:8080").str());
    // The build's default host is empty unless one was given to CMake: then there is no check.
    EXPECT_EQ(std::string(NIVO_TEST_UPDATE_HOST).empty() ? ""
                                                         : "http://" NIVO_TEST_UPDATE_HOST
                                                           "/data/update.php?p=nivo",
              updateUrl(nullptr).str());
}

} // namespace
} // namespace nivo
