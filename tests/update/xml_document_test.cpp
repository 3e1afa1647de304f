// Path rules of XmlDocument against every backend of the build: expat natively; the system's XML DOM
// and the older XML object model under Wine.
#include "update/xml_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {
namespace {

// Checks how XmlDocument loads text, resolves backslash-separated paths and lists the contents of
// an element, with the same expectations for each backend in kBackends. The fixture opens a fresh
// document on the backend under test; a test loads text into it and reads values back through
// value(), findNode or forEach. The encoding declaration helpers work on plain strings, so their
// tests need no backend and run once.
struct Backend {
    const char* name;
    std::unique_ptr<XmlBackend> (*open)();
};

// Fixes the flags so that the function takes no arguments and fits Backend::open.
std::unique_ptr<XmlBackend> platformBackend()
{
    return openPlatformXmlBackend(XmlDocument::kNoValidation | XmlDocument::kNoExternalReferences);
}

const Backend kBackends[] = {
    {"Platform", platformBackend},
#ifdef _WIN32
    {"Legacy", openLegacyXmlBackend},
#endif
};

class XmlDocumentTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override { ASSERT_TRUE(document_.open(GetParam().open())); }

    // A failed assertion leaves only this helper, and the calling test goes on with its next
    // statement. The text is printed to show which input was refused.
    void load(const char* text) { ASSERT_TRUE(document_.loadText(text)) << text; }

    // The older object model lists attributes only through an interface Wine does not offer.
    bool listsAttributes()
    {
        // A separate document is used for the question, so the one under test keeps its contents.
        XmlDocument probe;
        return probe.open(GetParam().open()) && probe.loadText("<a b=\"c\"/>") &&
               probe.findNode("a\\b") != nullptr;
    }

    // The value at `path`, or "<none>" after checking that a failure empties the output.
    std::string value(const char* path, XmlNode* base = nullptr)
    {
        // The output starts non-empty, so a failing getValue that merely leaves it alone is
        // noticed.
        String output("left over");
        if (!document_.getValue(path, output, base)) {
            EXPECT_TRUE(output.empty()) << path;
            return "<none>";
        }
        return output.str();
    }

    XmlDocument document_;
};

TEST_P(XmlDocumentTest, PathsMatchNamesIgnoringCaseAttributesFirst)
{
    if (!listsAttributes())
        GTEST_SKIP() << GetParam().name << " backend lists no attributes here";
    load("<?xml version=\"1.0\"?>\n"
         "<UPDATE version=\"2.0\">\n"
         "  <Version>1.5</Version>\n"
         "  <info><en>Hi</en><zh>Ni hao</zh></info>\n"
         "  <help>http://127.0.0.1/help</help>\n"
         "</UPDATE>\n");
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"update\\version", "2.0"}, // the attribute wins over the child element
        {"Update\\HELP", "http://127.0.0.1/help"},
        {"update\\info", "HiNi hao"}, // an element's text is its descendants' text
        {"update\\info\\en", "Hi"},
        {"update\\info\\de", "<none>"},
        {"update\\\\info\\\\\\zh\\", "Ni hao"}, // empty steps are skipped
        {"update\\info\\en\\#text", "Hi"},
        {"update\\info\\en\\#TEXT", "Hi"}, // not the "#text" step: found by name as en's text child
        {"info", "<none>"},                // the first step names the document element
        {"", "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, value(c.path)) << c.path;
    }
}

TEST_P(XmlDocumentTest, TextStepGivesTheCurrentNodesWholeText)
{
    load("<update><version>1.5</version><info><en>Hi</en></info></update>");
    // The step joins the text of all descendants: 1.5 from version and Hi from info\en give 1.5Hi.
    EXPECT_EQ("1.5Hi", value("update\\#text"));
    EXPECT_EQ("<none>", value("update\\#TEXT"));
    EXPECT_EQ("<none>", value("#text"));
}

TEST_P(XmlDocumentTest, BaseNodeStartsTheWalk)
{
    load("<Tovrel><Updates><xml><update><version>1.14</version></update></xml></Updates></Tovrel>");
    std::unique_ptr<XmlNode> base = document_.findNode("Tovrel\\Updates\\xml");
    ASSERT_NE(nullptr, base);
    EXPECT_EQ("1.14", value("update\\version", base.get()));
    // With a base, the first step is looked up among the base's children, so a path that begins at
    // the document element finds nothing.
    EXPECT_EQ("<none>", value("Tovrel\\Updates", base.get()));
    EXPECT_EQ(nullptr, document_.findNode("Tovrel\\Missing"));
}

struct Visit {
    // 1 for an attribute and 0 for a child element, as the expected table below shows.
    int kind;
    std::string name;
    std::string text;
};

struct Walk {
    std::vector<Visit> visits;
    // Left empty, it matches none of the names in the test text, so the walk runs to its end.
    std::string stopAt;
};

// Called by forEach for each item, with the Walk passed through the context pointer. A non-zero
// result stops the walk and becomes forEach's own result.
int record(int kind, XmlNode&, const String& name, const String& text, void* context, XmlDocument&)
{
    auto* walk = static_cast<Walk*>(context);
    walk->visits.push_back({kind, name.str(), text.str()});
    return name.str() == walk->stopAt ? 1 : 0;
}

TEST_P(XmlDocumentTest, ForEachVisitsAttributesThenChildrenInOrder)
{
    if (!listsAttributes())
        GTEST_SKIP() << GetParam().name << " backend lists no attributes here";
    load("<update><files a=\"1\" B=\"two\"><url name=\"Nivo.exe\">http://x/1</url><execute>run.exe</execute>"
         "<url>http://x/2</url></files><empty/></update>");
    Walk all;
    EXPECT_EQ(0, document_.forEach("update\\files", record, &all));
    // Must be an assertion that ends the test, because the loop below indexes five visits.
    ASSERT_EQ(5u, all.visits.size());
    const Visit expected[] = {{1, "a", "1"},
                              {1, "B", "two"},
                              {0, "url", "http://x/1"},
                              {0, "execute", "run.exe"},
                              {0, "url", "http://x/2"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i].kind, all.visits[i].kind) << i;
        EXPECT_EQ(expected[i].name, all.visits[i].name) << i;
        EXPECT_EQ(expected[i].text, all.visits[i].text) << i;
    }

    Walk stopped;
    stopped.stopAt = "execute";
    EXPECT_EQ(1, document_.forEach("update\\files", record, &stopped));
    // The item that stops the walk is recorded too: a, B, url and execute make four, and the last
    // url is not reached.
    EXPECT_EQ(4u, stopped.visits.size());

    Walk none;
    EXPECT_EQ(0, document_.forEach("update\\empty", record, &none));
    // A missing path gives the same 0 as an element without contents, so the result alone cannot
    // tell them apart.
    EXPECT_EQ(0, document_.forEach("update\\missing", record, &none));
    EXPECT_TRUE(none.visits.empty());
}

TEST_P(XmlDocumentTest, NarrowTextAndForeignEncodingDeclarations)
{
    // Narrow text (GBK under Windows) reaches the parser intact; a declaration naming an encoding the
    // text is not in, or one the parser does not know, is dropped on the second try.
    const char* const texts[] = {
        "<update><info><zh>流量</zh></info></update>",
        // A server's UTF-8 reply, read as received: the bytes are not narrow text until parsed.
        "<?xml version=\"1.0\" "
        "encoding=\"UTF-8\"?><update><info><zh>\xe6\xb5\x81\xe9\x87\x8f</zh></info></update>",
        "<?xml version=\"1.0\" encoding=\"GBK\"?><update><info><zh>流量</zh></info></update>",
        "<?xml version='1.0' encoding='x-no-such-encoding'?><update><info><zh>流量</zh></info></update>",
    };
    // All the texts go through the same document, so each load must also replace the previous
    // contents.
    for (const char* text : texts) {
        load(text);
        EXPECT_EQ("流量", value("update\\info\\zh")) << text;
    }
}

TEST_P(XmlDocumentTest, BrokenTextIsRejected)
{
    EXPECT_FALSE(document_.loadText("<update><version>1.0</update>"));
    // A failed load leaves nothing behind that a path could still find.
    EXPECT_EQ("<none>", value("update\\version"));
    // This document was never opened on a backend; loading and reading must then fail cleanly.
    XmlDocument closed;
    String output;
    EXPECT_FALSE(closed.loadText("<update/>"));
    EXPECT_FALSE(closed.getValue("update", output));
}

INSTANTIATE_TEST_SUITE_P(Backends, XmlDocumentTest, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // contain only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Only the declaration itself is cut and the blank before it stays, which is why the third case
// keeps two spaces in front of the second encoding. A quote that is never closed leaves the text
// unchanged and returns false.
TEST(XmlEncodingDeclaration, RemovesTheFirstQuotedDeclaration)
{
    const struct {
        const char* text;
        bool result;
        const char* after;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", true, "<?xml version=\"1.0\" ?><a/>"},
        {"<?xml version='1.0' encoding='utf-8'?><a/>", true, "<?xml version='1.0' ?><a/>"},
        {"<?xml encoding=\"x\" encoding='y'?>", true, "<?xml  encoding='y'?>"},
        {"<?xml version=\"1.0\"?><a/>", false, "<?xml version=\"1.0\"?><a/>"},
        {"<?xml encoding=\"open", false, "<?xml encoding=\"open"},
    };
    for (const auto& c : cases) {
        String text(c.text);
        EXPECT_EQ(c.result, removeEncodingDeclaration(text)) << c.text;
        EXPECT_EQ(c.after, text.str()) << c.text;
    }
}

} // namespace
} // namespace nivo

namespace nivo {
namespace {

// Leading white space and an upper-case XML are accepted, whereas the word encoding in an
// element's text or attributes does not count.
TEST(XmlEncodingDeclaration, IsFoundOnlyInTheXmlDeclaration)
{
    const struct {
        const char* text;
        bool declared;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true},
        {"  \n<?XML version='1.0' encoding='GBK' ?><a/>", true},
        {"<?xml version=\"1.0\"?><a>encoding=\"x\"</a>", false},
        {"<a encoding=\"x\"/>", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.declared, declaresEncoding(String(c.text))) << c.text;
}

} // namespace
} // namespace nivo
