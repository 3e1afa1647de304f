// The system XML DOM refuses a document type declaration, and with it entity expansion.
#include "update/xml_document.h"

#include "base/platform_info.h"

#include <gtest/gtest.h>

namespace nivo {
namespace {

TEST(XmlDocumentWindows, DocumentTypeDeclarationsAreRefused)
{
    XmlDocument document;
    ASSERT_TRUE(document.open(XmlDocument::kNoValidation | XmlDocument::kNoExternalReferences));
    // A reply without one loads.
    ASSERT_TRUE(document.loadText(String("<update><version>1.14</version></update>")));
    String version;
    EXPECT_TRUE(document.getValue("update\\version", version));
    EXPECT_EQ("1.14", version.str());

    if (isWine())
        GTEST_SKIP() << "Wine's msxml accepts the ProhibitDTD property and ignores it";
    EXPECT_FALSE(document.loadText(String("<!DOCTYPE update [<!ENTITY e \"expanded\">]>"
                                          "<update><version>&e;</version></update>")));
}

} // namespace
} // namespace nivo
