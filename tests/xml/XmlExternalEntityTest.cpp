// External entities against the XML document service, with probes that prove their own
// silence: reads of a secret file and connections to a listening loopback socket.
#include <gtest/gtest.h>

#include <memory>

#include "AccessProbe.h"
#include "model/Exception.h"
#include "model/Text.h"
#include "xml/XmlDocument.h"

namespace OData::Xml {
namespace {

// Hostile documents. Each must be refused (or read without the entity's content) without
// touching a file or the network; what bounds the work is the refusal, not a time limit.
class HostileDocument : public testing::Test {
protected:
    void SetUp() override {
        try {
            probe_ = std::make_unique<KorvathTest::AccessProbe>(
                testing::UnitTest::GetInstance()->current_test_info()->name());
        } catch (const KorvathTest::FileReadsUnseen& e) {
            GTEST_SKIP() << e.what() << ": the probe could prove nothing";
        }
    }
    std::u16string url() const {
        return fromUtf8("http://127.0.0.1:" + std::to_string(probe_->port()) + "/x");
    }
    std::u16string path() const { return fromUtf8(probe_->secret().generic_string()); }
    // fileUrl: "file:///C:/..." on Windows, "file:///tmp/..." elsewhere.
    std::u16string fileUrl() const {
        const std::u16string p = path();
        return u"file://" + (p.starts_with(u"/") ? p : u"/" + p);
    }

    std::unique_ptr<KorvathTest::AccessProbe> probe_;
};

// expectRefusedOrHarmless: the document is refused as "Invalid xml", or read with nothing of the
// secret in it.
void expectRefusedOrHarmless(const std::u16string& text) {
    try {
        XmlDocument doc = loadAtomDocument(text);
        EXPECT_EQ(toUtf8(doc.root().text()).find("TOP-SECRET"), std::string::npos);
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, Message::InvalidXml);
    }
}

TEST_F(HostileDocument, ExternalEntitiesReadNoFileAndReachNoServer) {
    const std::u16string cases[] = {
        u"<!DOCTYPE a [<!ENTITY e SYSTEM \"" + fileUrl() + u"\">]><a>&e;</a>",
        u"<!DOCTYPE a [<!ENTITY e SYSTEM \"" + path() + u"\">]><a>&e;</a>",
        u"<!DOCTYPE a [<!ENTITY e SYSTEM \"" + url() + u"\">]><a>&e;</a>",
        u"<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url() + u"\"> %p;]><a/>",
        u"<!DOCTYPE a SYSTEM \"" + url() + u"\"><a>&e;</a>",
        u"<!DOCTYPE a SYSTEM \"" + fileUrl() + u"\"><a>&e;</a>",
        u"<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + fileUrl() +
            u"\" parse=\"text\"/></a>",
    };
    for (const std::u16string& text : cases) {
        expectRefusedOrHarmless(text);
        EXPECT_FALSE(probe_->secretWasRead()) << toUtf8(text);
        EXPECT_FALSE(probe_->connectionArrived()) << toUtf8(text);
    }
}

}  // namespace
}  // namespace OData::Xml
