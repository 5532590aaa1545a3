// The public context end to end: the real transport, Atom reader and writer and metadata reader
// against a loopback service that serves the Northwind V2 metadata and answers batches the way
// WCF Data Services does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <korvath/ODataContext.h>
#include <korvath/ODataException.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "api/ContextAccess.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "core/ValueChanges.h"
#include "model/ODataObject.h"
#include "model/Text.h"

namespace Korvath {
namespace {

// The two literals are joined at compile time, so KORVATH_SHARED_DIR has to be a string literal
// macro.
const char* const NorthwindMetadata =
    KORVATH_SHARED_DIR "/corpus/metadata/pyodata_northwind_v2.xml";
// The Answer content type and the bodies built below both use this text. They must agree, because
// a multipart reader finds the parts only by the boundary its header names.
const char* const ResponseBoundary = "batchresponse_1";
// Separates the parts inside a change set. It has to differ from ResponseBoundary, since the
// change set is itself a part of the outer multipart body.
const char* const ChangesetBoundary = "changesetresponse_1";
// The code is fixed at 7, which RefusedMetadataRaisesTheServiceError expects back in
// ODataException::code. The %s is replaced by errorDocument and is not a printf format.
const char* const ErrorDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><m:error "
    "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\"><m:code>7</"
    "m:code><m:message xml:lang=\"en-US\">%s</m:message></m:error>";

// Puts the message in place of the two characters %s without XML escaping, so pass text free of
// markup characters such as < and &.
std::string errorDocument(const std::string& message) {
    std::string text = ErrorDocument;
    return text.replace(text.find("%s"), 2, message);
}

// freePort: a loopback port the kernel just handed out and that nothing listens on.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves sin_port at 0, which asks bind for a port of the kernel's
    // choosing. getsockname then writes the chosen port back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order and is turned to host order before it goes into a
    // URL.
    return ntohs(address.sin_port);
}

// Reads in binary mode so that the bytes are served unchanged. A file that can't be opened gives
// an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One answered part: status line, content type, body.
struct Part {
    int status;
    std::string reason;
    // When empty, partText leaves out the Content-Type line, as for a 204 with no body.
    std::string contentType;
    std::string body;
};

std::string partText(const Part& part) {
    std::string text =
        "Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    text += "HTTP/1.1 " + std::to_string(part.status) + " " + part.reason + "\r\n";
    if (!part.contentType.empty()) text += "Content-Type: " + part.contentType + "\r\n";
    text += "DataServiceVersion: 1.0;\r\n\r\n" + part.body + "\r\n";
    return text;
}

// changeAnswer: the parts of one change set, as a service answers a save.
std::string changeAnswer(const std::vector<Part>& parts) {
    // The outer part announces the change set boundary in its own Content-Type. The blank line
    // after it ends the headers, and the inner parts follow.
    std::string text = std::string("--") + ResponseBoundary + "\r\n" +
                       "Content-Type: multipart/mixed; boundary=" + ChangesetBoundary + "\r\n\r\n";
    for (const auto& part : parts)
        text += std::string("--") + ChangesetBoundary + "\r\n" + partText(part);
    // Two closing delimiters, inner before outer. The trailing "--" marks the end of each level.
    text += std::string("--") + ChangesetBoundary + "--\r\n--" + ResponseBoundary + "--\r\n";
    return text;
}

// readAnswer: one part outside any change set, as a service answers a read.
std::string readAnswer(const Part& part) {
    return std::string("--") + ResponseBoundary + "\r\n" + partText(part) + "--" +
           ResponseBoundary + "--\r\n";
}

// The defaults are what a batch gets when no answer is queued: a 202 multipart response with an
// empty body. Tests also take contentType from a default Answer to keep the boundary in step.
struct Answer {
    int status = 202;
    std::string contentType = std::string("multipart/mixed; boundary=") + ResponseBoundary;
    std::string body;
};

// NorthwindService serves the root, $metadata and $batch on 127.0.0.1 with a kernel-chosen port.
class NorthwindService {
public:
    // Handlers are registered before the server thread starts. The paths are regular expressions,
    // hence the escaped dollar sign, and "/?" also accepts a trailing slash.
    NorthwindService() {
        server_.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
            note(request);
            // The test of the real metadata expects this value, semicolon included, as the service
            // version in the environment.
            response.set_header("DataServiceVersion", "1.0;");
            response.set_content("<service/>", "application/xml");
        });
        server_.Get("/\\$metadata/?",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        // note takes mutex_ itself and the mutex is not recursive, so it has to
                        // run before the lock_guard below. In the other order the handler would
                        // lock the mutex twice.
                        note(request);
                        std::lock_guard lock(mutex_);
                        response.status = metadataStatus;
                        response.set_content(metadataBody, "application/xml");
                    });
        server_.Post("/\\$batch/?",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         note(request);
                         std::lock_guard lock(mutex_);
                         Answer answer;
                         // Answers are used up from the front, one for each batch, so tests queue
                         // them in the order in which they will send batches.
                         if (!answers.empty()) {
                             answer = answers.front();
                             answers.erase(answers.begin());
                         }
                         response.status = answer.status;
                         response.set_content(answer.body, answer.contentType);
                     });
        // Binding happens on the constructing thread, so port_ is set before url() can be called.
        // The wait below lets the constructor return only once the server is running.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~NorthwindService() {
        // stop makes listen_after_bind return so that the join can finish. The join must come
        // before the members are destroyed, since the handlers use them and a std::thread that is
        // still joinable ends the program.
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The service address with its closing slash. Tests open the context with url() and expect the
    // slash to have been added.
    std::string root() const { return url() + "/"; }
    // Returns a copy made under the lock, so a test can inspect it while the server thread goes on
    // recording.
    std::vector<httplib::Request> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<httplib::Request> batches() const {
        std::vector<httplib::Request> result;
        for (const auto& request : received()) {
            // rfind with position 0 is a prefix test, so "/$batch/" counts as well. The lock is
            // not needed here because received() has already copied the list.
            if (request.path.rfind("/$batch", 0) == 0) result.push_back(request);
        }
        return result;
    }

    // Tests change these three fields directly while the handlers read them on the server thread.
    // Change them only between requests, before the call that triggers the next one.
    int metadataStatus = 200;
    std::string metadataBody = readFile(NorthwindMetadata);
    std::vector<Answer> answers;

private:
    void note(const httplib::Request& request) {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards received_ and the handlers' reads of the scripted fields. It is mutable so that the
    // const received() can lock it.
    mutable std::mutex mutex_;
    std::vector<httplib::Request> received_;
};

// Every test gets its own service and port, so recorded requests and queued answers don't carry
// over from one test to the next.
class ODataContextServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service member is built before SetUp runs and has by then read a missing file as
        // empty text. Skipping here keeps the tests from failing on that empty metadata.
        if (!std::filesystem::exists(NorthwindMetadata))
            GTEST_SKIP() << "no corpus at " << NorthwindMetadata;
    }

    // productEntry: a Northwind product as the service writes it; `properties` picks the ones
    // written, as $select would.
    std::string productEntry(const std::string& properties) const {
        // xml:base carries the service root while the edit link is relative. The save tests expect
        // that link as "Products(1)" in relative form and behind the root in absolute form.
        return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>"
               "<entry xml:base=\"" +
               service.root() +
               "\" xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
               "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\" "
               "xmlns=\"http://www.w3.org/2005/Atom\"><id>" +
               service.root() +
               "Products(1)</id><title type=\"text\" /><updated>2010-01-01T00:00:00Z</updated>"
               "<author><name /></author><link rel=\"edit\" title=\"Product\" href=\"Products(1)\" "
               "/>"
               "<category term=\"NorthwindModel.Product\" "
               "scheme=\"http://schemas.microsoft.com/ado/2007/08/dataservices/scheme\" />"
               "<content type=\"application/xml\"><m:properties>" +
               properties + "</m:properties></content></entry>";
    }

    // read sends one read of Products(1) through the context and returns the entity.
    OData::ODataObject* readProduct(ODataContext& context, const std::string& properties) {
        // The answer must be queued before executeOperations, which sends the batch at once.
        // Otherwise the service would reply with the empty default.
        service.answers.push_back(
            {202, Answer().contentType,
             readAnswer({200, "OK", "application/atom+xml;type=entry", productEntry(properties)})});
        OData::ObjectContext& core = *GetCurrentODataContext(context);
        // The operation lives on the stack and goes straight to executeOperations. Callers keep
        // using the result after it is gone, while the context still exists.
        OData::Operation read(nullptr, OData::OperationType::Read, u"Products(1)", &core);
        read.resultClass = core.classByName(u"NorthwindModel.Product");
        OData::Exception error;
        core.executeOperations({&read}, error);
        // A non-fatal check: on an error the test is marked as failed but the result is still
        // returned, so callers assert that it isn't null.
        EXPECT_EQ(error.message, u"");
        return read.result;
    }

    // Tests create their contexts as locals, so those are gone before the service stops.
    NorthwindService service;
};

// Ten properties, against two in the partial read. The tests expect a change to this product to be
// saved as PUT and a change to the partial one as MERGE.
const char* const WholeProduct =
    "<d:ProductID m:type=\"Edm.Int32\">1</d:ProductID><d:ProductName>Chai</d:ProductName>"
    "<d:SupplierID m:type=\"Edm.Int32\">1</d:SupplierID><d:CategoryID m:type=\"Edm.Int32\">1</"
    "d:CategoryID><d:QuantityPerUnit>10 boxes x 20 bags</d:QuantityPerUnit><d:UnitPrice "
    "m:type=\"Edm.Decimal\">18.0000</d:UnitPrice><d:UnitsInStock m:type=\"Edm.Int16\">39</"
    "d:UnitsInStock><d:UnitsOnOrder m:type=\"Edm.Int16\">0</d:UnitsOnOrder><d:ReorderLevel "
    "m:type=\"Edm.Int16\">10</d:ReorderLevel><d:Discontinued "
    "m:type=\"Edm.Boolean\">false</d:Discontinued>";

// Uses no fixture and no server, so it also runs without the corpus. The exception text is exactly
// the parameter name.
TEST(ODataContextConstruction, NullArgumentsAreRefusedByName) {
    for (auto [url, version, parameter] :
         {std::tuple<const char*, const char*, const char*>{nullptr, "2.0", "baseUri"},
          {"http://127.0.0.1:1/", nullptr, "version"}}) {
        try {
            ODataContext context(url, version);
            // Reached only if the constructor accepted the null argument.
            ADD_FAILURE() << parameter;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), parameter);
        }
    }
}

// An empty URL is not an error here: Initialize reports false, no request arrives and the version
// stays empty.
TEST_F(ODataContextServiceTest, EmptyUrlInitializesNothingAndSendsNothing) {
    ODataContext context("", "");
    EXPECT_FALSE(context.Initialize());
    EXPECT_TRUE(service.received().empty());
    EXPECT_EQ(context.GetEnv(ODataContext::ServiceVersionKey), "");
}

TEST_F(ODataContextServiceTest, UnreachableServiceIsACommunicationError) {
    // A port that was just free: nothing listens there.
    int port = freePort();
    ODataContext context("http://127.0.0.1:" + std::to_string(port) + "/", "");
    context.SetEnv(ODataContext::ConnectTimeoutKey, "5");
    try {
        context.Initialize();
        FAIL() << "an unreachable service must raise";
    } catch (const ODataException& e) {
        EXPECT_EQ(e.message, "http communication error");
        // Both numbers are 0 because no HTTP response arrived to take a status or a service code
        // from.
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.httpStatus, 0);
    }
}

TEST_F(ODataContextServiceTest, InitializeReadsTheRealMetadataAndFixesTheVersions) {
    ODataContext context(service.url(), "");
    ASSERT_TRUE(context.Initialize());
    EXPECT_EQ(context.GetEnv(ODataContext::ServiceUrlKey), service.root());
    // The constructor got an empty version, so the value comes from the root's response header.
    // The batch further down still goes out with DataServiceVersion 2.0, so the two must not be
    // taken for the same value.
    EXPECT_EQ(context.GetEnv(ODataContext::ServiceVersionKey), "1.0;");
    EXPECT_EQ(context.GetEnv(ODataContext::MaxServiceVersionKey), "3.0");
    // EntitySet maps a type name, short or qualified, to its set. Passing the name of a set finds
    // nothing and gives an empty string.
    EXPECT_EQ(context.EntitySet("Product"), "Products");
    EXPECT_EQ(context.EntitySet("NorthwindModel.Product"), "Products");
    EXPECT_EQ(context.EntitySet("Products"), "");

    // Set after Initialize and still sent, so headers may be added at any point before the batch
    // that needs them.
    context.SetInfo("X-Client", "korvath-tests");
    context.SaveChanges();  // nothing pending: an empty batch all the same
    auto batches = service.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].get_header_value("DataServiceVersion"), "2.0");
    EXPECT_EQ(batches[0].get_header_value("MaxDataServiceVersion"), "3.0");
    EXPECT_EQ(batches[0].get_header_value("Accept"), "application/atom+xml");
    EXPECT_EQ(batches[0].get_header_value("X-Client"), "korvath-tests");
}

TEST_F(ODataContextServiceTest, TheRootsQueryGoesWithEveryRequestOfTheService) {
    // SAP services are opened at ".../svc/?sap-client=100"; the client must not be lost, nor
    // glued before the resource paths.
    for (const std::string form : {"absolute", "relative"}) {
        // Both passes share one service, so each counts from where the last one ended. A pass
        // makes five requests, so before is 0 and then 5, and the batch is at index 2 and then 7.
        const size_t before = service.received().size();
        ODataContext context(service.root() + "?sap-client=100", "");
        context.SetEnv(ODataContext::BatchUriFormKey, form);
        ASSERT_TRUE(context.Initialize());
        // The stored URL has lost its query, yet the second Initialize below still has to send it.
        EXPECT_EQ(context.GetEnv(ODataContext::ServiceUrlKey), service.root());
        ASSERT_NE(readProduct(context, WholeProduct), nullptr);
        ASSERT_TRUE(context.Initialize());  // again, with the query kept
        const auto received = service.received();
        const std::vector<std::string> paths = {"/", "/$metadata", "/$batch", "/", "/$metadata"};
        ASSERT_EQ(received.size(), before + paths.size()) << form;
        for (size_t i = 0; i < paths.size(); ++i) {
            const httplib::Request& request = received[before + i];
            EXPECT_EQ(request.path, paths[i]) << form;
            // Exactly one parameter: a query appended twice, for instance by the second
            // Initialize, would show up here.
            EXPECT_EQ(request.params.size(), 1u) << form << " " << request.path;
            EXPECT_EQ(request.get_param_value("sap-client"), "100") << form << " " << request.path;
        }
        // The query must also be in the request line inside the batch body. In relative form the
        // line is "GET Products(1)?sap-client=100 HTTP/1.1"; in absolute form the service root
        // precedes Products(1).
        const std::string part = (form == "absolute" ? "GET " + service.root() : "GET ") +
                                 "Products(1)?sap-client=100 HTTP/1.1\r\n";
        EXPECT_NE(received[before + 2].body.find(part), std::string::npos)
            << received[before + 2].body;
    }
}

TEST_F(ODataContextServiceTest, HostHeadersReachTheRootAndTheMetadataRequests) {
    // A service that protects its root and $metadata can only be opened when the host's
    // credentials travel on those requests as well, not only on the batches.
    ODataContext context(service.url(), "");
    // Has to be set before Initialize, which is the call that sends the two requests under test.
    context.SetInfo("Authorization", "Basic dGVzdDp0ZXN0");
    ASSERT_TRUE(context.Initialize());
    const auto received = service.received();
    // Fatal on purpose, because the next lines index the first two entries.
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].path, "/");
    EXPECT_EQ(received[1].path, "/$metadata");
    for (const auto& request : received) {
        EXPECT_EQ(request.get_header_value("Authorization"), "Basic dGVzdDp0ZXN0") << request.path;
        // The Atom defaults are for the batches; the two documents come in their own types.
        EXPECT_FALSE(request.has_header("DataServiceVersion")) << request.path;
    }
}

TEST_F(ODataContextServiceTest, RefusedMetadataRaisesTheServiceError) {
    // Set before Initialize, so the root request succeeds and the failure comes from the metadata
    // request alone.
    service.metadataStatus = 500;
    service.metadataBody = errorDocument("Metadata is down");
    ODataContext context(service.url(), "");
    try {
        context.Initialize();
        FAIL();
    } catch (const ODataException& e) {
        // No line end after the message: hosts print it inside their own lines.
        EXPECT_EQ(e.message, "Metadata is down");
        EXPECT_STREQ(e.what(), "Metadata is down");
        // The code comes from the error document and the status below from the HTTP response. They
        // are separate fields.
        EXPECT_EQ(e.code, 7);
        EXPECT_EQ(e.httpStatus, 500);
    }
}

TEST_F(ODataContextServiceTest, PartlyReadEntityIsSavedAsMergeOfWhatWasRead) {
    ODataContext context(service.url(), "2.0");
    ASSERT_TRUE(context.Initialize());
    OData::ODataObject* product =
        readProduct(context,
                    "<d:ProductID m:type=\"Edm.Int32\">1</d:ProductID><d:UnitsInStock "
                    "m:type=\"Edm.Int16\">39</d:UnitsInStock>");
    ASSERT_NE(product, nullptr);
    OData::ODataObject name{std::u16string_view(u"Chai tea")};
    OData::Changes::setProperty(*product, u"ProductName", &name);
    // The save expects one change set part for its one change. A 204 carries no body, so the
    // entity keeps its local values.
    service.answers.push_back(
        {202, Answer().contentType, changeAnswer({{204, "No Content", "", ""}})});
    context.SaveChanges();
    auto batches = service.batches();
    // The first batch is the read made by readProduct and the second is the save.
    ASSERT_EQ(batches.size(), 2u);
    const std::string& body = batches[1].body;
    EXPECT_NE(body.find("MERGE " + service.root() + "Products(1) HTTP/1.1\r\n"), std::string::npos)
        << body;
    EXPECT_NE(body.find("Chai tea"), std::string::npos);
    EXPECT_NE(body.find(">39<"), std::string::npos);  // an Edm.Int16 goes back as it came
    EXPECT_EQ(body.find("QuantityPerUnit"), std::string::npos) << "unread properties stay out";
    // A change that the service has answered leaves the pending list.
    EXPECT_TRUE(GetCurrentODataContext(context)->pendingOperations().empty());
}

TEST_F(ODataContextServiceTest, WholeEntityIsSavedAsPutWithRelativeLinesWhenAsked) {
    ODataContext context(service.url(), "2.0");
    context.SetEnv(ODataContext::BatchUriFormKey, "relative");
    ASSERT_TRUE(context.Initialize());
    OData::ODataObject* product = readProduct(context, WholeProduct);
    ASSERT_NE(product, nullptr);
    OData::ODataObject name{std::u16string_view(u"Chai tea")};
    OData::Changes::setProperty(*product, u"ProductName", &name);
    service.answers.push_back(
        {202, Answer().contentType, changeAnswer({{204, "No Content", "", ""}})});
    context.SaveChanges();
    // Copied, not bound to a reference: batches() returns a temporary vector that is gone at the
    // end of this statement.
    const std::string body = service.batches().back().body;
    // The leading CRLF pins the request line to the start of a line, and the bare path shows that
    // the root was left out.
    EXPECT_NE(body.find("\r\nPUT Products(1) HTTP/1.1\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("QuantityPerUnit"), std::string::npos);
}

// Two changes are pending, an update and a delete, and both parts fail. The batch itself is
// accepted with 202, so its operations count as answered and leave the list even though they
// failed.
TEST_F(ODataContextServiceTest, FailedPartsRaiseTheLastFailureAndEmptyTheList) {
    ODataContext context(service.url(), "2.0");
    ASSERT_TRUE(context.Initialize());
    OData::ODataObject* product = readProduct(context, WholeProduct);
    ASSERT_NE(product, nullptr);
    OData::ODataObject name{std::u16string_view(u"Chai tea")};
    OData::Changes::setProperty(*product, u"ProductName", &name);
    OData::ObjectContext& core = *GetCurrentODataContext(context);
    // The handle is kept past the save so that the end of the test can read the entity after its
    // deletion.
    OData::OObject handle(product);
    core.deleteObject(handle);
    service.answers.push_back(
        {202, Answer().contentType,
         changeAnswer({{400, "Bad Request", "application/xml", errorDocument("Name too long")},
                       {404, "Not Found", "text/html", "<html><body>gone</body></html>"}})});
    try {
        context.SaveChanges();
        FAIL();
    } catch (const ODataException& e) {
        // The last part is an HTML page with no service error in it, so the message is built from
        // the status. The 400 before it, although it has a readable error document, is not the one
        // raised.
        EXPECT_EQ(e.message, "the request failed with HTTP status 404");
        EXPECT_EQ(e.httpStatus, 404);
    }
    EXPECT_TRUE(core.pendingOperations().empty());
    // The deleted entity is still readable through the handle.
    EXPECT_EQ(handle.getProperty(u"ProductName").toString(), u"Chai tea");
}

// Here the whole batch is refused with 400, unlike a 202 with failed parts. The change therefore
// stays pending and the same SaveChanges can be repeated.
TEST_F(ODataContextServiceTest, RefusedBatchRaisesAndKeepsThePendingList) {
    ODataContext context(service.url(), "2.0");
    ASSERT_TRUE(context.Initialize());
    OData::ODataObject* product = readProduct(context, WholeProduct);
    ASSERT_NE(product, nullptr);
    OData::ODataObject name{std::u16string_view(u"Chai tea")};
    OData::Changes::setProperty(*product, u"ProductName", &name);
    service.answers.push_back(
        {400, "application/xml", errorDocument("Expected CRLF after version")});
    try {
        context.SaveChanges();
        FAIL();
    } catch (const ODataException& e) {
        EXPECT_EQ(e.message, "Expected CRLF after version");
        EXPECT_EQ(e.httpStatus, 400);
    }
    EXPECT_EQ(GetCurrentODataContext(context)->pendingOperations().size(), 1u);
    // The retry needs no new setProperty: the kept operation is sent again, and this time its 204
    // empties the list.
    service.answers.push_back(
        {202, Answer().contentType, changeAnswer({{204, "No Content", "", ""}})});
    context.SaveChanges();
    EXPECT_TRUE(GetCurrentODataContext(context)->pendingOperations().empty());
}

}  // namespace
}  // namespace Korvath
