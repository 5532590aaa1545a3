// FaultServer is an HTTP/1.1 server on 127.0.0.1 (a port the kernel picks) that serves a small
// OData service correctly — service document, metadata, and $batch answers built from the
// request — until a test tells it how to misbehave on the next $batch requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Korvath::Faults {

// Peer is one accepted connection as a fault sees it.
class Peer {
public:
    Peer(int socket, const std::atomic<bool>& stopping) : socket_(socket), stopping_(stopping) {}
    // send writes all bytes; false once the client has gone.
    bool send(const std::string& bytes);
    // close ends the connection at once (the handler's later sends fail).
    void close();
    // stall waits without sending until the client goes or the server stops.
    void stall();
    // drip sends `bytes` one at a time, a quarter of a second apart, until the client goes or
    // the server stops.
    void drip(const std::string& bytes);
    bool closed() const { return socket_ < 0; }

private:
    int socket_;
    const std::atomic<bool>& stopping_;
};

// Request is what the server read of one request.
struct Request {
    std::string method;
    std::string target;
    std::string headers;
    std::string body;
};

// BatchFault handles one $batch request. `answer` is what a well-behaved service would send
// back (status line, headers and body), built from the request's parts.
using BatchFault =
    std::function<void(Peer& peer, const Request& request, const std::string& answer)>;

class FaultServer {
public:
    // FaultServer listens on `host`, a loopback address (127.0.0.2 stands for a second host).
    explicit FaultServer(const std::string& host = "127.0.0.1");
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    // serviceUrl: "http://ADDRESS:PORT/svc/"; origin: "http://ADDRESS:PORT".
    std::string serviceUrl() const;
    std::string origin() const;
    // misbehave: how the following $batch requests are handled; an empty fault is good service.
    void misbehave(BatchFault fault);
    // redirect answers every request for `path` (such as "/svc" or "/svc/$batch") with `status`
    // and the Location `location`, ahead of any other handling.
    void redirect(const std::string& path, int status, const std::string& location);
    // batches: the bodies of every $batch request received, in order.
    std::vector<std::string> batches() const;
    // requests: every request received, in order.
    std::vector<Request> requests() const;

    // The well-behaved answer to a batch body: a feed of People for each GET part, 204 for
    // each change, each as its own part.
    static std::string answerFor(const std::string& batchBody);
    static std::string okStatusLine(const std::string& contentType, size_t length);
    static const char* const Metadata;
    static const char* const ServiceDocument;
    static const char* const ErrorDocument;

private:
    void acceptLoop();
    void serve(int socket);

    std::string address_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> sockets_;
    BatchFault fault_;
    std::string redirectPath_;
    std::string redirectAnswer_;
    std::vector<std::string> batches_;
    std::vector<Request> requests_;
};

}  // namespace Korvath::Faults
