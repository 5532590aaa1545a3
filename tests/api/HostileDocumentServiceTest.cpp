// The public context against a loopback service whose documents attack the XML reading: an
// element with a huge number of attributes (metadata, feed, error document), and documents in
// UTF-16 with a byte-order mark, which must read like their UTF-8 form, a feed in a batch part
// included.
#include <gtest/gtest.h>
#include <httplib.h>
#include <korvath/ODataContext.h>
#include <korvath/ODataException.h>
#include <korvath/ODataObject.h>
#include <korvath/ODataQueryService.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace Korvath {
namespace {

// Both tests ask for the Products set and the Shop.Product type declared here, so renaming either
// breaks them. crowded and utf16 edit the text by searching it, so it has to keep its XML
// declaration, with "utf-8" first appearing there.
const std::string Metadata =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<edmx:Edmx Version=\"1.0\" xmlns:edmx=\"http://schemas.microsoft.com/ado/2007/06/edmx\">"
    "<edmx:DataServices xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\""
    " m:DataServiceVersion=\"1.0\"><Schema Namespace=\"Shop\""
    " xmlns=\"http://schemas.microsoft.com/ado/2008/09/edm\">"
    "<EntityType Name=\"Product\"><Key><PropertyRef Name=\"ID\"/></Key>"
    "<Property Name=\"ID\" Type=\"Edm.Int32\" Nullable=\"false\"/>"
    "<Property Name=\"Name\" Type=\"Edm.String\"/></EntityType>"
    "<EntityContainer Name=\"Shop\" m:IsDefaultEntityContainer=\"true\">"
    "<EntitySet Name=\"Products\" EntityType=\"Shop.Product\"/></EntityContainer>"
    "</Schema></edmx:DataServices></edmx:Edmx>";

// root has to end in a slash, because the ids are formed by plain concatenation. The é in the
// name, bytes C3 A9, is the one character outside ASCII and so the one that shows whether decoding
// worked.
std::string feed(const std::string& root) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><feed xml:base=\"" + root +
           "\" xmlns=\"http://www.w3.org/2005/Atom\""
           " xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\""
           " xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\">"
           "<id>" +
           root + "Products</id><link rel=\"self\" href=\"Products\"/><entry><id>" + root +
           "Products(1)</id><link rel=\"edit\" href=\"Products(1)\"/>"
           "<content type=\"application/xml\"><m:properties><d:ID m:type=\"Edm.Int32\">1</d:ID>"
           "<d:Name>Caf\xC3\xA9</d:Name></m:properties></content></entry></feed>";
}

const std::string ErrorDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><m:error"
    " xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\">"
    "<m:code>7</m:code><m:message>no such product</m:message></m:error>";

// crowded: the document with 200,000 attributes on its first element (about 2 MB).
std::string crowded(const std::string& document) {
    std::string attributes;
    // The names a0 to a199999 are all distinct, so the document stays well-formed and only the
    // number of attributes can be the reason to refuse it.
    for (int i = 0; i < 200000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
    // The search starts at the end of the declaration, since the first '<' of the document belongs
    // to "<?xml". A document without a declaration finds no position, and insert throws.
    size_t name = document.find('<', document.find("?>"));
    // The insertion point is right behind the element's name, before its own attributes. Each
    // added attribute brings its leading space, so "<m:error xmlns" becomes "<m:error a0=\"\" ...
    // xmlns".
    return std::string(document).insert(document.find_first_of(" >", name), attributes);
}

// utf16: the document in UTF-16 with a byte-order mark, as a Windows tool saves it; the
// declaration names the encoding it is in.
std::string utf16(std::string document, bool bigEndian) {
    size_t declared = document.find("utf-8");
    if (declared != std::string::npos) document.replace(declared, 5, "utf-16");
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // The step is taken inside the loop, by the length of each UTF-8 sequence.
    for (size_t i = 0; i < document.size();) {
        auto lead = static_cast<unsigned char>(document[i]);
        char32_t unit = lead;
        // Sequences of one to three bytes are decoded, each giving one UTF-16 unit; the documents
        // passed in must therefore hold nothing above U+FFFF.
        int extra = lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // The mask keeps the payload bits of the lead byte. For é, C3 & 1F gives 3, and the next
        // byte A9 adds its low six bits: (3 << 6) | 29 = E9 in hexadecimal.
        if (extra) unit = lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) unit = (unit << 6) | (document[i + k] & 0x3F);
        i += extra + 1;
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        // The braces build a string of exactly two chars, so the zero byte of an ASCII character
        // is kept. é becomes 00 E9 in big-endian order and E9 00 in little-endian order.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Reply is one answer of the service: status, content type and body.
struct Reply {
    // The tests name only the fields they change and readAnswer fills all three by position, so
    // the order of the fields matters.
    int status = 200;
    std::string contentType = "application/xml";
    std::string body;
};

// readAnswer: a batch answer of one part that answers a read.
Reply readAnswer(const std::string& body) {
    // 202 is the status of the batch itself, while the part carries its own 200. The part states
    // no length, so its body runs up to the closing boundary; UTF-16 bytes pass through unchanged.
    return {202, "multipart/mixed; boundary=b1",
            "--b1\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Type: application/atom+xml;type=feed\r\n\r\n" +
                body + "\r\n--b1--\r\n"};
}

// Service answers the service document, $metadata and $batch with what a case gives.
class Service {
public:
    // batch may be left out only where no query is sent, as calling an empty std::function throws.
    explicit Service(Reply metadata, std::function<Reply(const std::string& root)> batch = {}) {
        server_.Get(R"(/svc/?)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<service/>", "application/xml");
        });
        server_.Get(R"(/svc/\$metadata)", [metadata](const httplib::Request&, auto& res) {
            res.status = metadata.status;
            res.set_content(metadata.body, metadata.contentType);
        });
        // root() is called per request, when port_ is already set.
        server_.Post(R"(/svc/\$batch)", [this, batch](const httplib::Request&, auto& res) {
            Reply reply = batch(root());
            res.status = reply.status;
            res.set_content(reply.body, reply.contentType);
        });
        // Binding comes before the thread starts, so the port the system picks is known to root()
        // once the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Service() {
        // stop() makes the listening call return; without it join() would wait forever, and
        // destroying an unjoined thread ends the process.
        server_.stop();
        thread_.join();
    }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/svc/"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// failure: the message of what `action` raises.
std::string failure(const std::function<void()>& action, int* status = nullptr) {
    try {
        action();
    } catch (const ODataException& e) {
        // status is written only when an ODataException arrives; other exception types pass
        // through to the test framework.
        if (status) *status = e.httpStatus;
        return e.message;
    }
    // This marks the test as failed but lets it run on, so an empty result never passes unnoticed.
    ADD_FAILURE() << "nothing was raised";
    return {};
}

TEST(HostileDocumentService, ElementsWithTooManyAttributesAreRefusedByCount) {
    const std::string refusal = "Invalid xml: an element carries more than 1000 attributes";
    {
        Service service({.body = crowded(Metadata)});
        ODataContext context(service.root(), "2.0");
        EXPECT_EQ(failure([&] { context.Initialize(); }), refusal);
    }
    // The flag is declared before the service that refers to it, so it outlives the server thread.
    // The first batch request gets the feed, later ones the error document.
    bool feedAnswered = false;
    Service service({.body = Metadata}, [&](const std::string& root) {
        if (feedAnswered) return Reply{.status = 400, .body = crowded(ErrorDocument)};
        feedAnswered = true;
        return readAnswer(crowded(feed(root)));
    });
    ODataContext context(service.root(), "2.0");
    ASSERT_TRUE(context.Initialize());
    EXPECT_EQ(failure([&] { context.QueryService("Products").Execute(); }), refusal);
    // An error document that cannot be read leaves the status to tell the failure.
    int status = 0;
    std::string refused = failure([&] { context.QueryService("Products").Execute(); }, &status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(refused.find("no such product"), std::string::npos) << refused;
}

TEST(HostileDocumentService, Utf16DocumentsWithAByteOrderMarkAreRead) {
    for (bool bigEndian : {false, true}) {
        {
            Service service({.status = 404, .body = utf16(ErrorDocument, bigEndian)});
            ODataContext context(service.root(), "2.0");
            EXPECT_NE(failure([&] { context.Initialize(); }).find("no such product"),
                      std::string::npos)
                << bigEndian;
        }
        // A fresh flag for each byte order makes the feed come first again.
        bool feedAnswered = false;
        Service service({.body = utf16(Metadata, bigEndian)}, [&](const std::string& root) {
            if (feedAnswered) return Reply{.status = 400, .body = utf16(ErrorDocument, bigEndian)};
            feedAnswered = true;
            return readAnswer(utf16(feed(root), bigEndian));
        });
        ODataContext context(service.root(), "2.0");
        ASSERT_TRUE(context.Initialize()) << bigEndian;
        EXPECT_EQ(context.EntitySet("Shop.Product"), "Products");
        ODataObject products = context.QueryService("Products").Execute();
        ASSERT_EQ(products.Count(), 1) << bigEndian;
        // The two UTF-8 bytes of é come back only if the part's body was decoded in the right byte
        // order.
        EXPECT_EQ(products.Get(0).GetProperty("Name").ToString(), "Caf\xC3\xA9");
        EXPECT_NE(
            failure([&] { context.QueryService("Products").Execute(); }).find("no such product"),
            std::string::npos);
    }
}

}  // namespace
}  // namespace Korvath
