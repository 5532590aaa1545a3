// External entities against the XML document service, with probes that prove their own
// silence: a watch on a secret file and a listening loopback socket (Linux facilities).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
        dir_ = std::filesystem::temp_directory_path() /
               ("korvath-xml-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        secret_ = dir_ / "secret.txt";
        std::ofstream(secret_) << "TOP-SECRET";
        watch_ = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch_, 0);
        ASSERT_GE(inotify_add_watch(watch_, secret_.c_str(), IN_OPEN | IN_ACCESS), 0);
        // The watch must see a read, or its silence below would prove nothing.
        std::ifstream(secret_).get();
        ASSERT_TRUE(secretWasOpened());

        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(connectionArrived());
        close(probe);
        int accepted = accept(listener_, nullptr, nullptr);
        close(accepted);
    }
    void TearDown() override {
        close(watch_);
        close(listener_);
        std::filesystem::remove_all(dir_);
    }
    bool secretWasOpened() const {
        char buffer[4096];
        return read(watch_, buffer, sizeof buffer) > 0;
    }
    bool connectionArrived() const {
        pollfd p{listener_, POLLIN, 0};
        return poll(&p, 1, 50) > 0;
    }
    std::u16string url() const {
        return fromUtf8("http://127.0.0.1:" + std::to_string(port_) + "/x");
    }
    std::u16string fileUrl() const { return fromUtf8("file://" + secret_.string()); }

    std::filesystem::path dir_, secret_;
    int watch_ = -1, listener_ = -1, port_ = 0;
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
        u"<!DOCTYPE a [<!ENTITY e SYSTEM \"" + fromUtf8(secret_.string()) + u"\">]><a>&e;</a>",
        u"<!DOCTYPE a [<!ENTITY e SYSTEM \"" + url() + u"\">]><a>&e;</a>",
        u"<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url() + u"\"> %p;]><a/>",
        u"<!DOCTYPE a SYSTEM \"" + url() + u"\"><a>&e;</a>",
        u"<!DOCTYPE a SYSTEM \"" + fileUrl() + u"\"><a>&e;</a>",
        u"<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + fileUrl() +
            u"\" parse=\"text\"/></a>",
    };
    for (const std::u16string& text : cases) {
        expectRefusedOrHarmless(text);
        EXPECT_FALSE(secretWasOpened()) << toUtf8(text);
        EXPECT_FALSE(connectionArrived()) << toUtf8(text);
    }
}

}  // namespace
}  // namespace OData::Xml
