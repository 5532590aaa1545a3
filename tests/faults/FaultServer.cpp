/*
 * Runs a small OData service over plain sockets for tests. One thread accepts connections and
 * gives each its own thread, which reads requests in a loop, records them and answers them. For a
 * $batch POST the correct answer is built first and then either sent or handed to the fault set by
 * the test. The mutex guards the records, the fault, the redirect and the lists of sockets and
 * threads, while blocking waits poll in short slices so that the stop flag can end them.
 */
#include "FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Korvath::Faults {

namespace {

// Used both in the Content-Type header of the batch answer and in the part delimiters of
// answerFor; the client can only split the parts if the two agree.
const std::string Boundary = "batchresponse_6c1b2d";

// Changes ASCII letters only and keeps the length, so an offset found in the lowered copy is valid
// in the original text; readRequest relies on that.
std::string lowered(std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return text;
}

// The d: and m: prefixes are declared on the feed element in peopleFeed, so an entry is only well
// formed inside it. The name is inserted unescaped and must already be valid XML text.
std::string entryXml(int key, const std::string& name) {
    const std::string k = std::to_string(key);
    return "<entry><id>http://127.0.0.1/svc/People(" + k +
           ")</id><title/>"
           "<updated>2026-01-01T00:00:00Z</updated><author><name/></author>"
           "<link rel=\"edit\" title=\"Person\" href=\"People(" +
           k +
           ")\"/>"
           "<category term=\"Faults.Person\" "
           "scheme=\"http://schemas.microsoft.com/ado/2007/08/dataservices/scheme\"/>"
           "<content type=\"application/xml\"><m:properties><d:Id m:type=\"Edm.Int32\">" +
           k + "</d:Id><d:Name>" + name + "</d:Name></m:properties></content></entry>";
}

// Holds the same two people for every query: a request filtered to "Id eq 1" still gets Ada and
// Bob.
std::string peopleFeed() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<feed xml:base=\"http://127.0.0.1/svc/\" xmlns=\"http://www.w3.org/2005/Atom\" "
           "xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
           "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\">"
           "<id>http://127.0.0.1/svc/People</id><title>People</title>"
           "<updated>2026-01-01T00:00:00Z</updated><link rel=\"self\" href=\"People\"/>" +
           entryXml(1, "Ada") + entryXml(2, "Bob") + "</feed>";
}

// Expects the status line without its line end. An empty type leaves out the Content-Type header;
// the length is counted from the body in bytes, so "not here" gives 8.
std::string httpAnswer(const std::string& statusLine, const std::string& type,
                       const std::string& body) {
    std::string s = statusLine + "\r\n";
    if (!type.empty()) s += "Content-Type: " + type + "\r\n";
    s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return s;
}

}  // namespace

// Has to agree with entryXml and ServiceDocument: the type Faults.Person, its Id and Name
// properties and the set People appear in all that the service sends about them.
const char* const FaultServer::Metadata =
    R"(<?xml version="1.0" encoding="utf-8"?>
<edmx:Edmx Version="1.0" xmlns:edmx="http://schemas.microsoft.com/ado/2007/06/edmx">
 <edmx:DataServices m:DataServiceVersion="2.0"
   xmlns:m="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata">
  <Schema Namespace="Faults" xmlns="http://schemas.microsoft.com/ado/2008/09/edm">
   <EntityType Name="Person">
    <Key><PropertyRef Name="Id"/></Key>
    <Property Name="Id" Type="Edm.Int32" Nullable="false"/>
    <Property Name="Name" Type="Edm.String"/>
   </EntityType>
   <EntityContainer Name="FaultEntities" m:IsDefaultEntityContainer="true">
    <EntitySet Name="People" EntityType="Faults.Person"/>
   </EntityContainer>
  </Schema>
 </edmx:DataServices>
</edmx:Edmx>
)";

const char* const FaultServer::ServiceDocument =
    R"(<?xml version="1.0" encoding="utf-8"?>
<service xml:base="http://127.0.0.1/svc/" xmlns="http://www.w3.org/2007/app"
  xmlns:atom="http://www.w3.org/2005/Atom">
 <workspace><atom:title>Default</atom:title>
  <collection href="People"><atom:title>People</atom:title></collection>
 </workspace>
</service>
)";

// A body only; a fault that sends it has to put a status line and headers in front.
const char* const FaultServer::ErrorDocument =
    R"(<?xml version="1.0" encoding="utf-8"?>
<error xmlns="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata">
 <code>42</code><message xml:lang="en-US">The service refuses this batch.</message>
</error>)";

bool Peer::send(const std::string& bytes) {
    size_t sent = 0;
    while (socket_ >= 0 && sent < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a vanished client into an error return; otherwise SIGPIPE would end the whole test
        // process.
        ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return socket_ >= 0;
}

void Peer::close() {
    if (socket_ < 0) return;
    ::shutdown(socket_, SHUT_RDWR);
    // Makes later sends fail and closed() true, which ends the loop in serve.
    socket_ = -1;  // the server closes the descriptor when the connection's thread ends
}

void Peer::drip(const std::string& bytes) {
    for (const char byte : bytes) {
        // Checking the flag before each byte means a stopping server waits for about one pause,
        // not for the whole text; 100 bytes would take 25 seconds.
        if (stopping_ || !send(std::string(1, byte))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

void Peer::stall() {
    while (socket_ >= 0 && !stopping_) {
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char byte;
            // Peeking leaves a waiting byte in place for the next readRequest; a result of 0 means
            // that the client has closed its side.
            if (::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;  // client gone
            if (p.revents & (POLLHUP | POLLERR)) return;
        }
    }
}

FaultServer::FaultServer(const std::string& host) : address_(host) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        ::close(listener_);
        // A throwing constructor gets no destructor call, so the listener is closed by hand before
        // each throw from here on.
        throw std::runtime_error("not a loopback address: " + address_);
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind/listen");
    }
    // The bind asked for port 0, so the port really assigned has to be read back before serviceUrl
    // can name it.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener at once and a throw after this point
    // would destroy a joinable thread.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. The acceptor is joined first, so no connection can be added once the workers
// are collected. Shutting down the sockets wakes threads blocked on them. The workers are joined
// after the lock is released, since serve takes the same mutex and would otherwise deadlock with
// the join.
FaultServer::~FaultServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int s : sockets_) ::shutdown(s, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
}

std::string FaultServer::serviceUrl() const {
    return origin() + "/svc/";
}

std::string FaultServer::origin() const {
    return "http://" + address_ + ":" + std::to_string(port_);
}

// The path is compared after serve has cut the query and a trailing "/", so it must be given as
// "/svc", not "/svc/". Only one redirect is held; a later call replaces it.
void FaultServer::redirect(const std::string& path, int status, const std::string& location) {
    std::lock_guard<std::mutex> lock(mutex_);
    redirectPath_ = path;
    redirectAnswer_ = "HTTP/1.1 " + std::to_string(status) + " Elsewhere\r\nLocation: " + location +
                      "\r\nContent-Length: 0\r\n\r\n";
}

std::vector<Request> FaultServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// The fault runs on the connection's thread, not the test's, so state that it shares with the test
// needs its own synchronisation. A batch already being handled keeps the fault it started with.
void FaultServer::misbehave(BatchFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = std::move(fault);
}

std::vector<std::string> FaultServer::batches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
}

void FaultServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int s = ::accept(listener_, nullptr, nullptr);
        if (s < 0) continue;
        // Held over both additions, so the socket and its worker are listed together. The new
        // thread may start at once but waits at its first lock until this one is released.
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(s);
        workers_.emplace_back([this, s] {
            serve(s);
            ::close(s);
        });
    }
}

namespace {

// readRequest reads one request (headers, then a Content-Length body); false when the client
// closed the connection or the server stops.
bool readRequest(int socket, std::string& buffer, Request& request,
                 const std::atomic<bool>& stopping) {
    // Adds at least one byte to the buffer, or returns false on a stop, an error or the end of the
    // stream.
    auto fill = [&]() {
        while (!stopping) {
            pollfd p{socket, POLLIN, 0};
            int ready = ::poll(&p, 1, 100);
            if (ready == 0) continue;
            if (ready < 0) return false;
            char chunk[65536];
            ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
            return true;
        }
        return false;
    };
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return false;
    }
    // Keeps the line end of the last header but drops the blank line. Bytes after it stay in the
    // buffer as the body or the start of the next request.
    std::string head = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    first >> request.method >> request.target;
    request.headers = head;
    size_t length = 0;
    std::string lower = lowered(head);
    // The leading line break ties the match to the start of a header name. The pattern is 17
    // characters long, so for "Content-Length: 134" parsing starts at " 134" and stops at the line
    // end. Without the header the body is taken as empty.
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 17));
    }
    while (buffer.size() < length) {
        if (!fill()) return false;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
}

}  // namespace

void FaultServer::serve(int socket) {
    Peer peer(socket, stopping_);
    std::string buffer;
    Request request;
    while (!peer.closed() && readRequest(socket, buffer, request, stopping_)) {
        // Without a "?" the whole target is kept. "/svc/?a=1" becomes "/svc/" here and "/svc"
        // below.
        std::string path = request.target.substr(0, request.target.find('?'));
        // The client's request text always ends its path with "/".
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        std::string redirect;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the redirect is looked at, so a redirected batch shows up in
            // requests() but not in batches().
            requests_.push_back(request);
            if (path == redirectPath_) redirect = redirectAnswer_;
        }
        if (!redirect.empty()) {
            peer.send(redirect);
            continue;
        }
        if (request.method == "GET" && path == "/svc") {
            peer.send(
                httpAnswer("HTTP/1.1 200 OK", "application/xml;charset=utf-8", ServiceDocument));
        } else if (request.method == "GET" && path == "/svc/$metadata") {
            peer.send(httpAnswer("HTTP/1.1 200 OK", "application/xml;charset=utf-8", Metadata));
        } else if (request.method == "POST" && path.starts_with("/svc/") &&
                   path.ends_with("/$batch")) {
            // Copied out so that it runs without the lock; a fault that stalls or calls batches()
            // would otherwise block the server or itself. The body is recorded before any answer,
            // so a client that has its answer can count on finding it there.
            BatchFault fault;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                batches_.push_back(request.body);
                fault = fault_;
            }
            const std::string body = answerFor(request.body);
            const std::string answer =
                httpAnswer("HTTP/1.1 202 Accepted", "multipart/mixed; boundary=" + Boundary, body);
            if (fault) {
                // When the fault returns without closing, the connection stays open and the loop
                // waits for the next request, even if nothing was sent.
                fault(peer, request, answer);
            } else {
                peer.send(answer);
            }
        } else {
            peer.send(httpAnswer("HTTP/1.1 404 Not Found", "text/plain", "not here"));
        }
    }
}

// Finds the request line of each part by its ending instead of parsing the multipart structure.
// "PUT /svc/People(1) HTTP/1.1" yields a 204 part, while "Content-Type: application/http" is
// passed over.
std::string FaultServer::answerFor(const std::string& batchBody) {
    std::string out;
    std::istringstream lines(batchBody);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t blank = line.find(' ');
        // The size test comes before the comparison because size() - 9 would wrap around on a
        // shorter line.
        if (blank == std::string::npos || line.size() < 9 ||
            line.compare(line.size() - 9, 9, " HTTP/1.1") != 0) {
            continue;
        }
        const std::string method = line.substr(0, blank);
        out += "--" + Boundary +
               "\r\nContent-Type: application/http\r\n"
               "Content-Transfer-Encoding: binary\r\n\r\n";
        if (method == "GET") {
            out += httpAnswer("HTTP/1.1 200 OK", "application/atom+xml;type=feed;charset=utf-8",
                              peopleFeed());
        } else {
            out += "HTTP/1.1 204 No Content\r\nDataServiceVersion: 1.0;\r\n\r\n";
        }
        out += "\r\n";
    }
    // The closing delimiter is written even when no request line was found, so the answer is then
    // an empty multipart body.
    out += "--" + Boundary + "--\r\n";
    return out;
}

// The length is taken as given and not measured, so a caller can announce 100 bytes and send 10.
std::string FaultServer::okStatusLine(const std::string& contentType, size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace Korvath::Faults
