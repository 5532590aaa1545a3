// korvath-sample-service: a local OData V2 service in Atom/XML, for the demo, the examples and
// the end-to-end tests.
#include <httplib.h>
#include <libxml/parser.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "AtomWriter.h"
#include "BasicAuth.h"
#include "Extensions.h"
#include "Functions.h"
#include "GatewayModes.h"
#include "Model.h"
#include "Service.h"
#include "ServiceError.h"
#include "Store.h"
#include "WireNames.h"

namespace {

using namespace Sample;

// A std::size_t, so that the largest --max-request-mb, 4096, gives 4294967296 bytes without
// passing through a 32-bit int.
constexpr std::size_t kMegabyte = 1024 * 1024;

// The initial values are the documented defaults: parseArguments overwrites only the fields whose
// options are given, and a repeated option keeps its last value.
struct StartOptions {
    int port = 0;
    std::size_t pageSize = 0;
    std::size_t threads = 16;
    std::size_t maxRequestMegabytes = 16;
    CsdlVersion csdl = CsdlVersion::V2008;
    bool navigationTitles = true;
    std::size_t extraProducts = 0;
    std::string requestLog;
    std::string basicUser;
    std::string basicPasswordFile;
    GatewayModes gateway;
    // Keyed by the option's full name as typed, dashes included, because main looks the values up
    // by the same name.
    std::map<std::string, std::string> extensionValues;
};

void printHelp() {
    std::cout
        << "Usage: korvath-sample-service [options]\n"
           "A local OData V2 service (Atom/XML) on 127.0.0.1, data in memory, reset at start.\n\n"
           "  --port N          TCP port; 0 lets the system pick one (default 0)\n"
           "  --page-size N     server-driven paging: at most N entries per feed, then a next "
           "link\n"
           "                    (default 0: no paging)\n"
           "  --csdl VERSION    CSDL namespace of $metadata: 2008 (2008/09, default), 2007 "
           "(2007/05)\n"
           "                    or 2006 (2006/04)\n"
           "  --threads N       request threads (default 16)\n"
           "  --max-request-mb N  largest request body accepted, in MiB (default 16; a large\n"
           "                    media stream needs more)\n"
           "  --extra-products N  N more products after the 20 sample ones (copies of them with\n"
           "                    keys from 21 on), for paging and large reads\n"
           "  --request-log FILE  one line per HTTP request received: method and target\n"
           "  --basic-user NAME   every request needs Basic credentials of this user\n"
           "  --basic-password-file FILE  the password of --basic-user: the file's first line\n"
           "  --navigation-titles on|off\n"
           "                    off: navigation links carry no title, only their rel names\n"
           "                    the property, as JayData writes them (default on)\n"
           "  --csrf-token-uses N  changes need the session's CSRF token (SAP Gateway's\n"
           "                    \"X-CSRF-Token: Fetch\" on a GET); each token serves N changes,\n"
           "                    then a change is answered 403 \"X-CSRF-Token: Required\" (0: "
           "every\n"
           "                    change is)\n"
           "  --no-batch STATUS  $batch is answered 404, 405 or 501, as by a service without it\n";
    // Extensions describe their own options, so a new one shows up here without a change to the
    // text above.
    for (const auto& e : extensions())
        for (const auto& o : e.options) std::cout << "  " << o.name << " " << o.help << "\n";
    std::cout << "  --help            this text\n\n"
                 "When ready it prints one line: listening on http://127.0.0.1:PORT/svc/\n"
                 "It stops on SIGTERM or SIGINT.\n";
}

// Accepts decimal digits only, so a sign, a space or an empty or missing value fails. At most nine
// digits are let through, which caps the number at 999999999 and keeps std::stoul from throwing. A
// number above max is still stored in out, so callers must use out only when the result is true.
bool parseNumber(const char* text, std::size_t max, std::size_t& out) {
    if (!text || !*text || std::strlen(text) > 9 ||
        std::strspn(text, "0123456789") != std::strlen(text))
        return false;
    out = std::stoul(text);
    return out <= max;
}

// parseArguments gives 0 to run, 1 for an error, 2 when help was shown.
int parseArguments(int argc, char** argv, StartOptions& o) {
    // Every option except help takes exactly one value, so a round uses two arguments. A value
    // that fails its check makes the whole branch condition false and control falls to the last
    // else: "--port 70000" is reported as bad option '--port'.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Null when the option is the last argument; each branch has to test it before use.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::size_t n = 0;
        if (a == "--help" || a == "-h") {
            printHelp();
            return 2;
        } else if (a == "--port" && parseNumber(value, 65535, n)) {
            o.port = static_cast<int>(n);
        } else if (a == "--page-size" && parseNumber(value, 1000000, n)) {
            o.pageSize = n;
        } else if (a == "--navigation-titles" && value &&
                   (std::string(value) == "on" || std::string(value) == "off")) {
            o.navigationTitles = std::string(value) == "on";
        } else if (a == "--max-request-mb" && parseNumber(value, 4096, n) && n > 0) {
            o.maxRequestMegabytes = n;
        } else if (a == "--threads" && parseNumber(value, 256, n) && n > 0) {
            o.threads = n;
        } else if (a == "--extra-products" && parseNumber(value, 10000000, n)) {
            o.extraProducts = n;
        } else if (a == "--csrf-token-uses" && parseNumber(value, 1000000, n)) {
            o.gateway.csrfUses = n;
        } else if (a == "--no-batch" && value &&
                   (std::string(value) == "404" || std::string(value) == "405" ||
                    std::string(value) == "501")) {
            o.gateway.batchStatus = std::stoi(value);
        } else if (a == "--request-log" && value && *value) {
            o.requestLog = value;
        } else if (a == "--basic-user" && value && *value && !std::strchr(value, ':')) {
            // A name with a colon is refused above, because Basic credentials are "name:password"
            // and the first colon ends the name.
            o.basicUser = value;
        } else if (a == "--basic-password-file" && value && *value) {
            o.basicPasswordFile = value;
        } else if (a == "--csdl" && value &&
                   (std::string(value) == "2006" || std::string(value) == "2007" ||
                    std::string(value) == "2008")) {
            const std::string v = value;
            o.csdl = v == "2006"   ? CsdlVersion::V2006
                     : v == "2007" ? CsdlVersion::V2007
                                   : CsdlVersion::V2008;
        } else {
            // Extension options come last, so a built-in option with a valid value is never handed
            // to an extension. Their values are kept as text and not checked here; install
            // receives them.
            bool known = false;
            for (const auto& e : extensions())
                for (const auto& opt : e.options)
                    if (opt.name == a && value) {
                        o.extensionValues[a] = value;
                        known = true;
                    }
            if (!known) {
                std::cerr << "korvath-sample-service: bad option '" << a << "'"
                          << (value ? "" : " (value missing)") << "; see --help\n";
                return 1;
            }
        }
        // Steps over the value just used: with "--port 80 --threads 4", i goes from 1 to 3.
        ++i;
    }
    return 0;
}

// The result becomes part of ids, links and redirect targets, which is why only characters of a
// plain host and port are let through.
std::string hostOf(const httplib::Request& req, int port) {
    const std::string host = req.get_header_value("Host");
    // Ids and links name the host the client used, as long as it is a plain host[:port].
    if (!host.empty() && host.size() < 256 &&
        host.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
            std::string::npos)
        return host;
    return "127.0.0.1:" + std::to_string(port);
}

// Gives the first matching cookie's value, or an empty string when there is none. A client may
// send several Cookie headers, so each is split at its semicolons: "a=1; KorvathSampleSession=x7"
// gives the items "a=1" and "KorvathSampleSession=x7", and the result is "x7".
std::string sessionCookieOf(const httplib::Request& req) {
    // The "=" belongs to the prefix so that a cookie whose longer name merely starts the same does
    // not match.
    const std::string prefix = std::string(Wire::kSessionCookie) + "=";
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        const std::string all = req.get_header_value("Cookie", i);
        std::size_t pos = 0;
        while (pos < all.size()) {
            std::size_t end = all.find(';', pos);
            if (end == std::string::npos) end = all.size();
            std::string item = all.substr(pos, end - pos);
            // For an item of spaces only, or an empty one, the search gives npos and erase empties
            // the item, which then matches nothing.
            item.erase(0, item.find_first_not_of(' '));
            if (item.starts_with(prefix)) return item.substr(prefix.size());
            // For the last item this is one past the text's length, which ends the loop.
            pos = end + 1;
        }
    }
    return "";
}

// Used for answers given before the service is asked, so that these too are OData errors in XML
// with a version header.
void sendError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_header("DataServiceVersion", "1.0;");
    res.set_content(writeError(ServiceError(status, message)), Wire::kTypeXml);
}

// addExtraProducts makes `count` more products, copies of the seeded ones in turn with keys
// of their own, so that paging and large reads have a set of any size to work on.
void addExtraProducts(Model& model, std::size_t count) {
    if (count == 0) return;
    // The work is put off until the store is seeded, when the sample rows exist. count is captured
    // by value because the seeder outlives this call.
    model.seeders.push_back([count](const Model&, Store& store) {
        EntityRows& products = store.sets["Products"];
        std::vector<Entity> seeds;
        // The rows are copied out first, so the loop below repeats only the rows present at the
        // start and not the ones it adds.
        for (const auto& [key, row] : products.rows) seeds.push_back(row);
        // Without this, the modulo below would divide by zero.
        if (seeds.empty()) return;
        for (std::size_t i = 0; i < count; ++i) {
            // With 20 seeds, rounds 0 and 20 both copy the first one, and the copies get keys 21
            // and 41 when nextKey starts at 21.
            Entity e = seeds[i % seeds.size()];
            e.key = products.nextKey++;
            // The key lives in three places that must agree: Entity::key, the first value of the
            // row and the key of the map. This relies on the key being the type's first declared
            // property.
            e.values[0] = Value::ofInt32(e.key);
            products.rows[e.key] = std::move(e);
        }
    });
}

// RequestLog writes one line per request, for tests that count what a client sent.
class RequestLog {
public:
    // An empty path means no log. Appending keeps the lines of earlier runs.
    explicit RequestLog(const std::string& path) {
        if (!path.empty()) file_ = std::fopen(path.c_str(), "a");
    }
    ~RequestLog() {
        if (file_) std::fclose(file_);
    }
    // A copy would close the same FILE a second time.
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;
    // Needs the path again to tell a log nobody asked for from one that could not be opened; both
    // leave file_ null.
    bool failed(const std::string& path) const { return !path.empty() && !file_; }
    void write(const httplib::Request& req) {
        if (!file_) return;
        // The headers that change what a request means to a gateway follow the target: a
        // tunnelled method by name, a CSRF token as "Fetch" or only as sent, never its value.
        std::string notes;
        if (req.has_header(Wire::kHeaderMethodTunnel))
            notes +=
                " X-HTTP-Method:" + req.get_header_value(Wire::kHeaderMethodTunnel).substr(0, 20);
        if (req.has_header("X-CSRF-Token")) {
            const std::string token = req.get_header_value("X-CSRF-Token");
            notes += strcasecmp(token.c_str(), "Fetch") == 0 ? " X-CSRF-Token:Fetch"
                                                             : " X-CSRF-Token:sent";
        }
        // Request threads write at the same time; the lock is taken only once the notes are built,
        // and it covers the write and its flush.
        std::lock_guard lock(mutex_);
        std::fprintf(file_, "%s %s%s\n", req.method.c_str(), req.target.substr(0, 2000).c_str(),
                     notes.c_str());
        // Flushed per line so that a test can read the file while the service is still running.
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

// Turns an HTTP request into a ServiceRequest and the ServiceResponse back into HTTP. One object
// serves all request threads, so handle keeps its working data in locals; the service is guarded
// by its mutex and the log by its own. It holds references only, so what main passes in must
// outlive the server.
class HttpFront {
public:
    HttpFront(Service& service, int& port, RequestLog& log, const BasicAuth& basic,
              const GatewayModes& gateway)
        : service_(service), port_(port), log_(log), basic_(basic), gateway_(gateway) {}

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Comes first so that requests answered 401, 404 or with a redirect are counted too.
        log_.write(req);
        // Checked before the path is looked at, so redirects and unknown paths also need
        // credentials.
        if (!basic_.allows(req.get_header_value("Authorization"))) {
            res.set_header("WWW-Authenticate", "Basic realm=\"korvath-sample\", charset=\"UTF-8\"");
            return sendError(res, 401, "This service needs Basic credentials.");
        }
        // Has no slash at the end; kRootPath brings its own.
        const std::string base = "http://" + hostOf(req, port_);
        const std::string& target = req.target;
        for (const auto& [old, status] :
             {std::pair{Wire::kOldRootPermanent, 301}, std::pair{Wire::kOldRootTemporary, 307}}) {
            if (!target.starts_with(old)) continue;
            res.status = status;
            // The rest of the target is kept with its query: "/old/Products?$top=2" leads to
            // "/svc/Products?$top=2".
            res.set_header("Location", base + Wire::kRootPath + target.substr(std::strlen(old)));
            res.set_content(
                writeError(ServiceError(
                    status, "The service has moved to " + std::string(Wire::kRootPath) + ".")),
                Wire::kTypeXml);
            return;
        }
        // The root is accepted without its slash: "/svc" leaves an empty text and "/svc?x=1"
        // leaves "?x=1", while "/svcs" matches neither form and gets 404.
        std::string relative;
        if (target == "/svc" || target.starts_with("/svc?"))
            relative = target.substr(4);
        else if (target.starts_with(Wire::kRootPath))
            relative = target.substr(std::strlen(Wire::kRootPath));
        else
            return sendError(res, 404,
                             "Resource not found for the segment '" + target.substr(0, 100) + "'.");

        ServiceRequest request;
        // cpp-httplib sends HEAD to the Get handler and leaves the body off when it writes the
        // answer, so the service can treat it as a GET.
        request.method = req.method == "HEAD" ? "GET" : req.method;
        // Only a POST can stand for another method; on other requests the header is ignored. The
        // comparison is case-sensitive, so "merge" is answered 400.
        if (req.method == "POST" && req.has_header(Wire::kHeaderMethodTunnel)) {
            const std::string tunneled = req.get_header_value(Wire::kHeaderMethodTunnel);
            if (tunneled != "MERGE" && tunneled != "PUT" && tunneled != "DELETE" &&
                tunneled != "PATCH")
                return sendError(res, 400,
                                 "X-HTTP-Method names a method this service does not tunnel: '" +
                                     tunneled.substr(0, 40) + "'.");
            request.method = tunneled;
        }
        request.target = relative;
        for (const auto& [name, value] : req.headers) request.headers.add(name, value);
        request.body = req.body;

        RequestScope scope;
        scope.base = base + Wire::kRootPath;
        // The shared pointer stays in this function until the answer is built, which keeps the
        // session alive behind the raw pointer in scope. A session is looked up or made only from
        // here on, so the early returns above create none.
        std::shared_ptr<Session> session = service_.sessions().find(sessionCookieOf(req));
        const bool fresh = !session;
        if (fresh) session = service_.sessions().create();
        scope.session = session.get();

        ServiceResponse answer;
        Headers gatewayHeaders;
        {
            // Held across both screening and execution, so no other request can change the store
            // between the two or in the middle of a change set that may be rolled back. The answer
            // is moved or returned into a local, so the copying below needs no lock.
            std::lock_guard lock(service_.mutex());
            std::optional<ServiceResponse> refused =
                screenRequest(gateway_, request, relative, *session, gatewayHeaders);
            // A refused request never reaches execute.
            answer = refused ? std::move(*refused) : service_.execute(request, scope);
        }
        // Applied to refusals and executed requests alike, and before the loop below so that they
        // go out with the other headers.
        for (const auto& [name, value] : gatewayHeaders.items()) answer.headers.set(name, value);
        res.status = answer.status;
        std::string contentType;
        for (const auto& [name, value] : answer.headers.items()) {
            // Held back because set_content writes this header itself; passing it to set_header as
            // well could send it twice.
            if (strcasecmp(name.c_str(), "Content-Type") == 0)
                contentType = value;
            else
                res.set_header(name, value);
        }
        // Only a new session sends its cookie. The path limits it to the service root, so clients
        // do not send it to the old roots.
        if (fresh)
            res.set_header("Set-Cookie", std::string(Wire::kSessionCookie) + "=" + session->id +
                                             "; Path=" + Wire::kRootPath + "; HttpOnly");
        // Emplaced one by one, since each cookie needs a Set-Cookie header of its own and the
        // header map allows repeated names.
        for (const auto& cookie : scope.setCookies) res.headers.emplace("Set-Cookie", cookie);
        // With neither body nor type nothing is set, so an answer such as 204 carries no
        // Content-Type. A body without a type goes out as octets.
        if (!answer.body.empty() || !contentType.empty())
            res.set_content(answer.body,
                            contentType.empty() ? Wire::kTypeOctets : contentType.c_str());
    }

private:
    Service& service_;
    // A reference because main builds this object before the port is bound; it reads 0 until then,
    // and main sets it before listening starts.
    int& port_;
    RequestLog& log_;
    const BasicAuth& basic_;
    const GatewayModes& gateway_;
};

}  // namespace

// The order matters: the model is completed by extensions and extra products before the service is
// built, signals are blocked before a thread starts, and the port is bound before the start line
// is printed.
int main(int argc, char** argv) {
    StartOptions options;
    // The parser's results are not exit codes: help (2) ends with 0 and a bad option (1) ends with
    // 2.
    if (const int r = parseArguments(argc, argv, options); r != 0) return r == 2 ? 0 : 2;

    // libxml2 wants its global state set up on one thread before others use it.
    xmlInitParser();
    Model model;
    buildSampleModel(model);
    model.csdl = options.csdl;
    FunctionTable functions;
    registerSampleFunctions(functions, model);
    // Each extension gets only its own options, and only those given on the command line; install
    // runs even when that map is empty.
    for (const auto& e : extensions()) {
        std::map<std::string, std::string> values;
        for (const auto& o : e.options)
            if (auto it = options.extensionValues.find(o.name); it != options.extensionValues.end())
                values[o.name] = it->second;
        e.install(values, model, functions);
    }
    // Called after the extensions, so its seeder stands behind those they have added to the model.
    addExtraProducts(model, options.extraProducts);
    RequestLog requestLog(options.requestLog);
    if (requestLog.failed(options.requestLog)) {
        std::cerr << "korvath-sample-service: cannot write " << options.requestLog << "\n";
        return 1;
    }
    BasicAuth basic;
    // Either option alone is an error. The tests below run left to right, so the password file is
    // read only when both are given.
    if (!options.basicUser.empty() || !options.basicPasswordFile.empty()) {
        std::string password;
        if (options.basicUser.empty() || options.basicPasswordFile.empty() ||
            !BasicAuth::readPasswordFile(options.basicPasswordFile, password)) {
            std::cerr << "korvath-sample-service: --basic-user and a readable "
                         "--basic-password-file go together\n";
            return 2;
        }
        basic = BasicAuth(options.basicUser, password);
    }
    Service service(
        model, functions,
        ServiceOptions{.pageSize = options.pageSize, .navigationTitles = options.navigationTitles});

    // Signals go to one waiting thread, which stops the server; request threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Threads inherit this mask from the one that starts them, so it has to be set before the
    // watcher and the pool exist. A thread without it could receive SIGTERM and let the default
    // action end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Otherwise writing to a connection the client has closed could end the whole process.
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    const std::size_t threads = options.threads;
    // The server owns the pool it gets here and deletes it. threads is captured by value.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // A larger body gets status 413, for which the error handler below has its text; the default
    // of 16 gives 16777216 bytes.
    server.set_payload_max_length(options.maxRequestMegabytes * kMegabyte);
    // A client that announces more body than it sends is answered 400 after this.
    server.set_read_timeout(5, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_max_count(100000);
    // Short, because stopping waits for idle keep-alive connections to time out.
    server.set_keep_alive_timeout(1);
    // Headers and body go out in separate writes; without this, delayed ACKs add 40 ms to each
    // answer.
    server.set_tcp_nodelay(true);
    // SO_REUSEADDR only: cpp-httplib's default adds SO_REUSEPORT, with which a second service
    // on a fixed port would silently share the port (and answer with other data).
    server.set_socket_options([](int sock) {
        // Lets a restarted service bind the port while old connections are still in TIME_WAIT.
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int port = 0;
    // Declared after everything it refers to, and takes port by reference while it is still 0.
    HttpFront front(service, port, requestLog, basic, options.gateway);
    auto handler = [&front](const httplib::Request& req, httplib::Response& res) {
        front.handle(req, res);
    };
    // The patterns match any path because HttpFront does its own routing on the raw target. HEAD
    // arrives through Get as well.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    // Answered without HttpFront, so these requests are neither logged nor asked for credentials.
    server.Options(".*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_content(writeError(ServiceError(405, "OPTIONS is not supported.")), Wire::kTypeXml);
    });
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        // cpp-httplib calls this for any answer with an error status, those from HttpFront
        // included; an answer that already has a body is kept.
        if (!res.body.empty()) return;
        // The tests below go from sure to likely causes: the status decides first, then the
        // method, then a missing length. A MERGE or a request without a length therefore gets its
        // own hint before the plain 404 text is considered.
        std::string message = "The request could not be read.";
        if (res.status == 413)
            message = "The request body is too large.";
        else if (res.status == 414)
            message = "The request URI is too long.";
        else if (req.method == "MERGE")
            message =
                "MERGE is accepted inside $batch, as PATCH, or as POST with X-HTTP-Method: MERGE.";
        else if ((req.method == "POST" || req.method == "PUT" || req.method == "PATCH") &&
                 !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            message =
                "A " + req.method + " request needs a Content-Length header (0 for an empty body).";
        else if (res.status == 404)
            message = "Resource not found.";
        res.set_content(writeError(ServiceError(res.status, message)), Wire::kTypeXml);
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            // The client learns nothing of the exception itself. The lock in HttpFront::handle is
            // released as the exception leaves it, so later requests can go on.
            res.status = 500;
            res.set_content(writeError(ServiceError(500, "Internal error.")), Wire::kTypeXml);
        });

    // Binding is separate from listening so that the port picked by the system is known before the
    // start line is printed.
    if (options.port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (server.bind_to_port("127.0.0.1", options.port))
        port = options.port;
    // Covers both ways to fail: bind_to_any_port gives a negative number, and a failed
    // bind_to_port leaves port at 0. No thread has been started yet, so returning here is enough.
    if (port <= 0) {
        std::cerr << "korvath-sample-service: cannot listen on 127.0.0.1"
                  << (options.port ? ":" + std::to_string(options.port) : std::string()) << "\n";
        return 1;
    }

    // Tells the watcher that the accept loop is over; without it, a failed listen would leave the
    // watcher waiting for is_running() forever.
    std::atomic<bool> listenEnded{false};
    std::thread watcher([&server, &listenEnded, stopSignals] {
        int signal = 0;
        // Works because the signals are blocked: one sent before this thread got here stays
        // pending and is taken now.
        sigwait(&stopSignals, &signal);
        // stop() does nothing until the accept loop runs, so a signal that arrives right after
        // the start line would be lost and the service would never end.
        while (!server.is_running() && !listenEnded.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server.stop();
    });

    std::printf("listening on http://127.0.0.1:%d%s\n", port, Wire::kRootPath);
    // A piped stdout is buffered in blocks, so without the flush a script waiting for this line
    // would not see it.
    std::fflush(stdout);
    // Blocks until the watcher calls stop() or listening fails.
    server.listen_after_bind();
    // Set before the signal below, so that the woken watcher finds it true and leaves its loop.
    listenEnded = true;
    // A failed listen leaves the watcher waiting: wake it.
    pthread_kill(watcher.native_handle(), SIGTERM);
    // Needed on every path that started the watcher: destroying a thread that is still joinable
    // ends the program. If the watcher has already finished, the signal above has no effect, as it
    // is blocked there.
    watcher.join();
    // Comes last, when the request threads that use libxml2 have ended.
    xmlCleanupParser();
    return 0;
}
