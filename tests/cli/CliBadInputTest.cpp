// Mistakes on the command line, unreachable services and services that answer garbage: always
// one line on standard error naming the problem and a non-zero exit, never a crash.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "CliTestSupport.h"
#include "CommandLine.h"

namespace KorvathCliTest {
namespace {

// ClosedPortUrl names a loopback port nobody listens on.
std::string ClosedPortUrl() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/svc/";
}

// GarbageServer answers every request with bytes that are no OData; with a metadata document
// it serves that for $metadata, and a $batch answer is a well-formed multipart whose one part
// holds the garbage (or `part`, when given), so the garbage reaches the reading of entries.
class GarbageServer {
public:
    explicit GarbageServer(std::string metadata = {}, std::string part = {})
        : m_metadata(std::move(metadata)) {
        // No zero byte: the answer's text ends at one, and a batch answer cut before its
        // closing delimiter fails as incomplete before its entries are read.
        const std::string bytes = part.empty() ? std::string("<<not xml\x01\xff", 11) : part;
        const auto garbage = [this, bytes](const httplib::Request& request,
                                           httplib::Response& response) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request.headers);
            }
            if (!m_metadata.empty() && request.path.find("$metadata") != std::string::npos) {
                response.set_content(m_metadata, "application/xml");
                return;
            }
            if (!m_metadata.empty() && request.path.find("$batch") != std::string::npos) {
                response.set_content(
                    "--b\r\nContent-Type: application/http\r\n\r\n"
                    "HTTP/1.1 200 OK\r\nContent-Type: application/atom+xml\r\n\r\n" +
                        bytes + "\r\n--b--\r\n",
                    "multipart/mixed; boundary=b");
                return;
            }
            response.set_content(bytes, "application/atom+xml");
        };
        m_server.Get(".*", garbage);
        m_server.Post(".*", garbage);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~GarbageServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/svc/"; }
    // Requests: the headers of every request received so far.
    std::vector<httplib::Headers> Requests() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    std::mutex m_mutex;
    std::vector<httplib::Headers> m_requests;
    std::string m_metadata;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

TEST(CliUsageTest, HelpForTheToolAndEveryVerbAndTheVersion) {
    const RunResult tool = Korvath({"--help"});
    EXPECT_EQ(tool.exitCode, 0);
    EXPECT_EQ(tool.out.rfind("Usage: korvath VERB", 0), 0u) << tool.out;
    for (const KorvathCli::VerbSpec& syntax : KorvathCli::CommandLine::Verbs()) {
        const RunResult verb = Korvath({syntax.name, "--help"});
        EXPECT_EQ(verb.exitCode, 0) << syntax.name;
        EXPECT_EQ(verb.out.rfind("Usage: korvath " + syntax.name, 0), 0u) << verb.out;
        EXPECT_EQ(verb.err, "");
    }
    const RunResult version = Korvath({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "korvath " KORVATH_VERSION_TEXT "\n");
    const RunResult nothing = Korvath({});
    EXPECT_EQ(nothing.exitCode, 2);
    EXPECT_NE(nothing.err.find("Usage: korvath VERB"), std::string::npos);
}

TEST(CliUsageTest, CommandLineMistakesNeedNoService) {
    const struct {
        std::vector<std::string> args;
        std::string fragment;
    } cases[] = {
        {{"frobnicate"}, "unknown verb 'frobnicate'"},
        {{"query"}, "missing URL"},
        {{"query", "http://127.0.0.1:9/svc/"}, "missing SET"},
        {{"metadata", "not-a-url"}, "not an http:// or https:// service URL"},
        {{"metadata", "ftp://host/"}, "not an http:// or https:// service URL"},
        {{"metadata", "http:///path"}, "not an http:// or https:// service URL"},
        {{"metadata", "http://127.0.0.1:9/", "--env", "novalue"}, "--env expects NAME=VALUE"},
        {{"metadata", "http://127.0.0.1:9/", "--env", "=x"}, "--env expects NAME=VALUE"},
        {{"metadata", "http://127.0.0.1:9/", "--header", "NoColon"}, "NAME:VALUE"},
        {{"metadata", "http://127.0.0.1:9/", "--header", "Bad Name:x"}, "token name"},
        {{"metadata", "http://127.0.0.1:9/", "--format", "yaml"}, "table, json or csv"},
        {{"query", "http://127.0.0.1:9/", "P", "--top", "many"}, "--top expects"},
        {{"query", "http://127.0.0.1:9/", "P", "--skip", "-3"}, "--skip expects"},
        {{"call", "http://127.0.0.1:9/", "F", "--param", "novalue"}, "--param expects NAME=VALUE"},
        {{"update", "http://127.0.0.1:9/", "P", "--filter", "x"}, "at least one --set"},
        {{"update", "http://127.0.0.1:9/", "P", "--filter", "x", "--set", "A"}, "--set expects"},
        {{"delete", "http://127.0.0.1:9/", "P"}, "needs --filter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " … " + c.fragment);
        ExpectOneLineError(Korvath(c.args), 2, c.fragment);
    }
}

TEST(CliUsageTest, UnreachableAndGarbageServicesFailInOneLine) {
    const std::string down = ClosedPortUrl();
    ExpectOneLineError(Korvath({"metadata", down}), 1, "cannot open the service at " + down);
    // What the connection ran into follows the general message.
    const std::string hostPort = down.substr(7, down.size() - 7 - 5);
    ExpectOneLineError(Korvath({"query", down, "Products"}), 1,
                       "cannot open the service at " + down +
                           ": http communication error: connection refused by " + hostPort);
    GarbageServer garbage;
    ExpectOneLineError(Korvath({"metadata", garbage.Url()}), 1, "cannot open the service");
    ExpectOneLineError(Korvath({"delete", garbage.Url(), "P", "--filter", "x", "--yes"}), 1,
                       "cannot open the service");
}

// A password in the URL and the value of a refused header are credentials: the error names the
// place (the host, the header) and shows neither.
TEST(CliUsageTest, ErrorsNeverShowAPasswordOrAHeaderValue) {
    const std::string down = ClosedPortUrl();  // http://127.0.0.1:PORT/...
    const std::string withPassword = "http://ada:s3cret-pw@" + down.substr(7);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string fragment;
    } cases[] = {
        {{"metadata", withPassword}, 1, "cannot open the service at http://***@127.0.0.1:"},
        {{"metadata", "ftp://ada:s3cret-pw@host/"}, 2, "'ftp://***@host/'"},
        {{"metadata", down, "--header", "Authorization:Bearer s3cret-pw\x01"},
         2,
         "--header Authorization: the value holds a control character"},
        {{"metadata", down, "--header", "Bearer s3cret-pw"}, 2, "the value given is not shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.fragment);
        const RunResult result = Korvath(c.args);
        ExpectOneLineError(result, c.exitCode, c.fragment);
        EXPECT_EQ(result.err.find("s3cret"), std::string::npos) << result.err;
    }
}

TEST_F(SampleServiceTest, NamesTheServiceDoesNotKnowAndBadValuesFailInOneLine) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string fragment;
    } cases[] = {
        {{"query", m_url, "Nope"}, 1, "no entity set 'Nope' (it has: Categories"},
        // The service's own message reaches the user with its code and status.
        {{"query", m_url, "Products", "--filter", "Price gt"},
         1,
         "Syntax error at position 8: an operand is expected. (code 400, HTTP status 400)"},
        {{"query", m_url, "Products", "--filter", "NoSuchProperty eq 1"},
         1,
         "No property 'NoSuchProperty' exists in type 'SampleModel.Product'. (code 400, HTTP "
         "status 400)"},
        {{"call", m_url, "Nope"}, 1, "no function import 'Nope'"},
        {{"call", m_url, "ProductCount", "--param", "x=1"}, 2, "has no parameter 'x'"},
        {{"call", m_url, "SupplierAddress", "--param", "supplierID=two"}, 2, "Edm.Int32"},
        {{"call", m_url, "SupplierAddress", "--param", "supplierID=99"},
         1,
         "Resource not found for the segment 'Suppliers(99)'. (code 404, HTTP status 404)"},
        {{"update", m_url, "Products", "--filter", "ProductID eq 1", "--set", "Colour=red"},
         2,
         "has no property 'Colour'"},
        {{"update", m_url, "Products", "--filter", "ProductID eq 1", "--set", "ProductID=7"},
         2,
         "is a key"},
        {{"update", m_url, "Products", "--filter", "ProductID eq 1", "--set", "Rating=high"},
         1,
         "The value 'high' is not valid for the property 'Rating' of type 'Edm.Int32'. (code "
         "400, HTTP status 400)"},
        {{"link", m_url, "Products", "--filter", "ProductID eq 1", "Nope", "Categories",
          "--target-filter", "CategoryID eq 1"},
         2,
         "no navigation property 'Nope'"},
        {{"metadata", m_url, "--header", "X-Trace:a\x01"}, 2, "X-Trace: the value holds a control"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        ExpectOneLineError(Korvath(c.args), c.exitCode, c.fragment);
    }
    // Nothing of the refused update reached the service.
    const auto rows =
        ParseJson(Korvath({"query", m_url, "Products", "--filter", "ProductID eq 1"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["Rating"], 4);
}

// MetadataOf fetches the sample service's metadata document without the client library.
std::string MetadataOf(const std::string& url) {
    const RunResult metadata = RunProgram({"curl", "-sf", url + "$metadata"});
    return metadata.exitCode == 0 ? metadata.out : std::string();
}

TEST_F(SampleServiceTest, HeadersAndTheProtocolVersionReachTheBatchRequests) {
    const std::string metadata = MetadataOf(m_url);
    if (metadata.empty()) GTEST_SKIP() << "curl cannot read the metadata";
    GarbageServer service(metadata);
    Korvath({"query", service.Url(), "Products", "--header", "X-Trace: abc 1", "--header",
             "Authorization:Bearer t0ken", "--protocol-version", "1.0"});
    std::size_t batches = 0;
    for (const httplib::Headers& headers : service.Requests()) {
        const auto value = [&](const char* name) {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string("(absent)") : it->second;
        };
        if (value("Content-Type").find("multipart/mixed") == std::string::npos) continue;
        ++batches;
        EXPECT_EQ(value("X-Trace"), "abc 1");
        EXPECT_EQ(value("Authorization"), "Bearer t0ken");
        EXPECT_EQ(value("DataServiceVersion"), "1.0");
    }
    EXPECT_EQ(batches, 1u);
}

TEST(CliMetadataTest, BoundFunctionsNameTheTypeTheyBelongTo) {
    const std::string path =
        std::string(KORVATH_SHARED_DIR) + "/corpus/metadata/sodc_odata_sample_v3_actions.xml";
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "corpus absent: " << path;
    std::ostringstream metadata;
    metadata << in.rdbuf();
    GarbageServer service(metadata.str());
    const nlohmann::json meta = ParseJson(Korvath({"metadata", service.Url()}));
    const std::string movie = "WebApiOData.V3.Samples.Models.Movie";
    EXPECT_EQ(meta["entitySets"], (nlohmann::json{{"Movies", movie}}));
    const nlohmann::json* dueDate = nullptr;
    for (const nlohmann::json& function : meta["functions"]) {
        if (function["name"] == "SetDueDate") dueDate = &function;
    }
    ASSERT_NE(dueDate, nullptr) << meta.dump(2);
    // The binding parameter is the entity itself, not an argument.
    EXPECT_EQ((*dueDate)["parameters"], (nlohmann::json{{"DueDate", "Edm.DateTime"}}));
    EXPECT_EQ((*dueDate)["boundTo"], movie);
    EXPECT_EQ((*dueDate)["returnType"], movie);
    ExpectOneLineError(Korvath({"call", service.Url(), "SetDueDate"}), 1, "is bound to " + movie);
}

TEST_F(SampleServiceTest, GarbageEntriesFailInOneLine) {
    const std::string metadata = MetadataOf(m_url);
    if (metadata.empty()) GTEST_SKIP() << "curl cannot read the metadata";
    GarbageServer garbage(metadata);
    ExpectOneLineError(Korvath({"query", garbage.Url(), "Products"}), 1,
                       "Invalid xml (HTTP status 200)");
    ExpectOneLineError(Korvath({"call", garbage.Url(), "ProductCount"}), 1,
                       "Invalid xml (HTTP status 200)");
}

TEST_F(SampleServiceTest, ACountAnsweredAsXmlIsReadAndLeavesTheContextSound) {
    // A service may answer $count with an XML document instead of plain text. The reader then
    // registers the value with the context, which must not also be freed by the count: the
    // context's teardown at the end of the run would read it after it was gone.
    const std::string metadata = MetadataOf(m_url);
    if (metadata.empty()) GTEST_SKIP() << "curl cannot read the metadata";
    const std::string data = "http://schemas.microsoft.com/ado/2007/08/dataservices";
    GarbageServer three(metadata, "<d:count xmlns:d=\"" + data + "\">3</d:count>");
    const RunResult counted = Korvath({"query", three.Url(), "Products", "--count"});
    EXPECT_EQ(counted.exitCode, 0) << counted.err;
    EXPECT_EQ(counted.err, "");
    EXPECT_EQ(ParseJson(counted), (nlohmann::json{{"count", 3}}));
    GarbageServer many(metadata, "<d:count xmlns:d=\"" + data + "\">many</d:count>");
    ExpectOneLineError(Korvath({"query", many.Url(), "Products", "--count"}), 1,
                       "is no count: many");
    // A whole feed for a count is named by its start, not printed whole.
    const std::string feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>" +
                             std::string(5000, 'x') + "</title></feed>";
    GarbageServer entries(metadata, feed);
    const RunResult refused = Korvath({"query", entries.Url(), "Products", "--count"});
    ExpectOneLineError(refused, 1, "is no count: xxxxxxxx");
    EXPECT_LT(refused.err.size(), 300u) << refused.err;
}

}  // namespace
}  // namespace KorvathCliTest
