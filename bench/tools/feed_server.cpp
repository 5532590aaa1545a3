// A loopback OData service that answers with the realistic feed, for measuring a client end to
// end against fixed bytes: the reading cost is the client's, not a server's. It serves
//   GET  .../$metadata   the feed's metadata document
//   GET  .../Products    the feed, read from a file given at start
//   POST .../$batch      every part of the batch answered with the feed (a multipart answer)
// and a small service document for anything else. It listens on 127.0.0.1 with a port the
// kernel chooses, prints "listening on http://127.0.0.1:<port>/Service.svc/" and serves until
// it is killed. The file goes out with sendfile, so the server's memory stays small whatever
// the feed's size.
//   feed_server <feed file>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "../RealisticFeed.h"

namespace {

// Returns true once the whole text is handed to the kernel. send may take only part of it, so the
// loop resumes at the first unsent byte; an interrupted call is retried, and any other failure
// gives false.
bool sendAll(int socket, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Sends the first size bytes of the file. False also covers a file that ends early: the caller has
// already announced size bytes, so it can only drop the connection.
bool sendFile(int socket, const char* path, off_t size) {
    int file = open(path, O_RDONLY);
    if (file < 0) return false;
    off_t offset = 0;
    while (offset < size) {
        // sendfile advances offset itself, so a short or interrupted transfer continues where it
        // stopped. A result of 0 means the file ended before size.
        ssize_t n = sendfile(socket, file, &offset, static_cast<size_t>(size - offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(file);
    return offset == size;
}

// Changes ASCII letters only, byte for byte, so positions found in the result are valid in the
// original text too.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// header: the value of one request header (case-insensitive name), or empty.
std::string header(const std::string& head, const std::string& name) {
    // name must be given in lower case, since it is sought in the lowered copy; the value is cut
    // from head with its case kept. The leading line break in the pattern stops a match in the
    // middle of a line.
    std::string low = lower(head);
    size_t at = low.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    // Skips the line break, the name and the colon: 2 + 14 + 1 = 17 characters for
    // "content-length".
    at += name.size() + 3;
    size_t end = head.find("\r\n", at);
    std::string value = head.substr(at, end - at);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

// Answers the requests of one connection in turn until the peer closes or a transfer fails. The
// caller owns the socket and closes it after the return. buffer outlives each round because one
// recv may bring the start of the next request.
void serve(int socket, const char* feedPath, off_t feedSize) {
    const std::string metadata = RealisticFeed::metadataDocument();
    std::string buffer;
    char chunk[65536];
    for (;;) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(socket, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        // Keeps the line break of the last header line, which header() needs to find where that
        // value ends; the erase then drops the blank line as well.
        std::string head = buffer.substr(0, end + 2);
        buffer.erase(0, end + 4);
        // Without a Content-Length the text is empty, strtoul gives 0, and the request has no
        // body.
        size_t length = std::strtoul(header(head, "content-length").c_str(), nullptr, 10);
        // Must come before the body is read: a client that sent this header may hold the body back
        // until it gets the interim answer.
        if (lower(header(head, "expect")) == "100-continue" &&
            !sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        while (buffer.size() < length) {
            ssize_t n = recv(socket, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        std::string body = buffer.substr(0, length);
        buffer.erase(0, length);
        std::string target = head.substr(0, head.find("\r\n"));
        // Cuts the HTTP version off, leaving the method and the address, such as "GET
        // /Service.svc/Products".
        target = target.substr(0, target.rfind(' '));
        const bool post = target.rfind("POST ", 0) == 0;
        const std::string common = "DataServiceVersion: 2.0\r\n";
        if (post && target.find("/$batch") != std::string::npos) {
            // One part per request of the batch; each answers with the whole feed.
            int parts = 0;
            // Counts lines that start with "GET ". A batch with none, such as one holding only
            // changes, still gets one part.
            for (size_t at = 0; (at = body.find("\nGET ", at)) != std::string::npos; ++at) ++parts;
            if (parts == 0) parts = 1;
            const std::string boundary = "batchresponse_realistic";
            const std::string part =
                "--" + boundary +
                "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                "HTTP/1.1 200 OK\r\nContent-Type: "
                "application/atom+xml;type=feed;charset=utf-8\r\n" +
                common + "Content-Length: " + std::to_string(feedSize) + "\r\n\r\n";
            const std::string close = "--" + boundary + "--\r\n";
            // The length has to be known before the first part goes out. The 2 is the line break
            // after each feed: 3 parts with 250 bytes of headers and a feed of 1000 give 3 * 1252,
            // plus 29 for the closing line, 3785. Widening parts first keeps the product out of
            // int.
            long long total = static_cast<long long>(parts) *
                                  (static_cast<long long>(part.size()) + feedSize + 2) +
                              static_cast<long long>(close.size());
            if (!sendAll(
                    socket,
                    "HTTP/1.1 202 Accepted\r\nContent-Type: multipart/mixed; boundary=" + boundary +
                        "\r\n" + common + "Content-Length: " + std::to_string(total) + "\r\n\r\n"))
                return;
            for (int i = 0; i < parts; ++i) {
                if (!sendAll(socket, part) || !sendFile(socket, feedPath, feedSize) ||
                    !sendAll(socket, "\r\n"))
                    return;
            }
            if (!sendAll(socket, close)) return;
        } else if (target.find("/$metadata") != std::string::npos) {
            if (!sendAll(socket,
                         "HTTP/1.1 200 OK\r\nContent-Type: application/xml;charset=utf-8\r\n" +
                             common + "Content-Length: " + std::to_string(metadata.size()) +
                             "\r\n\r\n" + metadata))
                return;
        } else if (target.find("/Products") != std::string::npos) {
            if (!sendAll(socket,
                         "HTTP/1.1 200 OK\r\nContent-Type: "
                         "application/atom+xml;type=feed;charset=utf-8\r\n" +
                             common + "Content-Length: " + std::to_string(feedSize) + "\r\n\r\n") ||
                !sendFile(socket, feedPath, feedSize))
                return;
        } else {
            const std::string service =
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<service "
                "xmlns=\"http://www.w3.org/2007/app\" xmlns:atom=\"http://www.w3.org/2005/Atom\">"
                "<workspace><atom:title>Default</atom:title><collection href=\"Products\">"
                "<atom:title>Products</atom:title></collection><collection href=\"Related\">"
                "<atom:title>Related</atom:title></collection></workspace></service>\n";
            if (!sendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/atomsvc+xml\r\n" +
                                     common + "Content-Length: " + std::to_string(service.size()) +
                                     "\r\n\r\n" + service))
                return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: feed_server <feed file>\n");
        return 2;
    }
    struct stat info {};
    // The size is read once and announced in each feed answer, so the file must keep its length
    // while the server runs.
    if (stat(argv[1], &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    // sendfile has no counterpart to MSG_NOSIGNAL, so without this a client that hangs up during a
    // feed would end the process.
    signal(SIGPIPE, SIG_IGN);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    // getsockname replaces the port 0 in address with the one the kernel chose. Listening starts
    // before the line is printed, so whoever reads it can connect at once.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%d/Service.svc/\n", ntohs(address.sin_port));
    // Into a pipe stdout is block buffered, and main does not return to flush it, so a waiting
    // parent would not see the line.
    std::fflush(stdout);
    for (;;) {
        int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        // Captures by value, because client is gone when the loop moves on while the detached
        // thread still runs.
        std::thread([client, path = argv[1], bytes = info.st_size] {
            serve(client, path, bytes);
            close(client);
        }).detach();
    }
}
