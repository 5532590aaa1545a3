#include "Batch.h"

#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {
namespace {

using namespace Wire;

constexpr std::size_t kMaxParts = 1000;
constexpr const char* kCrlf = "\r\n";

struct Part {
    Headers headers;
    std::string content;
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return "";
    return std::string(s.substr(b, s.find_last_not_of(" \t\r") - b + 1));
}

// boundaryOf reads the boundary parameter as multipart defines it: quotes removed, ending at ";".
std::string boundaryOf(const std::string& contentType) {
    const std::string l = lower(contentType);
    if (!l.starts_with("multipart/mixed")) return "";
    const auto at = l.find("boundary=");
    if (at == std::string::npos) return "";
    std::string b = contentType.substr(at + 9);
    if (!b.empty() && b.front() == '"') {
        const auto close = b.find('"', 1);
        if (close == std::string::npos) return "";
        return b.substr(1, close - 1);
    }
    return trim(b.substr(0, b.find(';')));
}

// splitLines reads a header block; both CRLF and LF end a line.
Headers readHeaders(std::string_view block) {
    Headers h;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            throw badRequest("The batch holds a malformed header line: '" +
                             std::string(line.substr(0, 80)) + "'.");
        h.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return h;
}

// splitHead separates a header block from what follows the first empty line.
std::pair<std::string_view, std::string_view> splitHead(std::string_view text) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) return {text, std::string_view()};
        std::string_view line = text.substr(pos, end - pos);
        if (line.empty() || line == "\r") return {text.substr(0, pos), text.substr(end + 1)};
        pos = end + 1;
    }
    return {text, std::string_view()};
}

std::vector<Part> splitMultipart(std::string_view body, const std::string& boundary) {
    if (boundary.empty() || boundary.size() > 200)
        throw badRequest("The multipart boundary is missing or too long.");
    const std::string delimiter = "--" + boundary;
    // A delimiter counts only at the start of a line.
    auto findDelimiter = [&](std::size_t from) -> std::size_t {
        while (true) {
            const std::size_t at = body.find(delimiter, from);
            if (at == std::string_view::npos) return at;
            if (at == 0 || body[at - 1] == '\n') return at;
            from = at + 1;
        }
    };
    std::vector<Part> parts;
    std::size_t at = findDelimiter(0);
    if (at == std::string_view::npos)
        throw badRequest("The batch body holds no part delimited by '" + delimiter + "'.");
    while (true) {
        std::size_t pos = at + delimiter.size();
        if (body.substr(pos, 2) == "--") return parts;
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (body.substr(pos, 2) == kCrlf)
            pos += 2;
        else if (body.substr(pos, 1) == "\n")
            pos += 1;
        else
            throw badRequest("The delimiter line '" + delimiter +
                             "' is not followed by a line end.");
        const std::size_t next = findDelimiter(pos);
        if (next == std::string_view::npos)
            throw badRequest("The batch body ends without the closing delimiter '" + delimiter +
                             "--'.");
        // The line end before a delimiter belongs to the delimiter, not to the part.
        std::size_t end = next;
        if (end > pos && body[end - 1] == '\n') --end;
        if (end > pos && body[end - 1] == '\r') --end;
        if (parts.size() >= kMaxParts)
            throw badRequest("The batch holds more than " + std::to_string(kMaxParts) + " parts.");
        auto [head, content] = splitHead(body.substr(pos, end - pos));
        Part p;
        p.headers = readHeaders(head);
        p.content = std::string(content);
        parts.push_back(std::move(p));
        at = next;
    }
}

// readOperation reads one application/http part into a request relative to the service root.
ServiceRequest readOperation(const Part& part) {
    const std::string type = lower(part.headers.get("Content-Type"));
    if (!type.starts_with(kTypeHttp))
        throw badRequest("A batch part must be of type application/http.");
    std::string_view text = part.content;
    const auto lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos) throw badRequest("A batch part holds no request line.");
    std::string line(text.substr(0, lineEnd));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto [head, body] = splitHead(text.substr(lineEnd + 1));
    ServiceRequest r;
    r.headers = readHeaders(head);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1 || line.substr(sp2 + 1) != "HTTP/1.1")
        throw badRequest("The request line '" + line.substr(0, 100) +
                         "' is not 'METHOD URI HTTP/1.1'.");
    r.method = line.substr(0, sp1);
    std::string uri = trim(line.substr(sp1 + 1, sp2 - sp1 - 1));
    // Both absolute request URIs (WCF Data Services clients) and URIs relative to the service
    // root (SAP-style clients) are accepted.
    if (const auto scheme = uri.find("://");
        scheme != std::string::npos && uri.find('/') > scheme) {
        const auto pathStart = uri.find('/', scheme + 3);
        uri = pathStart == std::string::npos ? "/" : uri.substr(pathStart);
    }
    if (uri.starts_with("/")) {
        if (!uri.starts_with(kRootPath))
            r.target = "\x01" + uri;  // outside the root: refused on execution
        else
            r.target = uri.substr(std::string_view(kRootPath).size());
    } else {
        r.target = uri;
    }
    r.body = std::string(body);
    if (const std::string* length = r.headers.find("Content-Length")) {
        if (length->empty() || length->size() > 9 ||
            length->find_first_not_of("0123456789") != std::string::npos)
            throw badRequest("The Content-Length of a batch part is not a number.");
        const std::size_t n = std::stoul(*length);
        if (n > r.body.size()) throw badRequest("A batch part is shorter than its Content-Length.");
        r.body.resize(n);
    }
    return r;
}

void writeResponse(std::string& out, const ServiceResponse& r, const std::string& contentId) {
    out += std::string("Content-Type: ") + kTypeHttp + kCrlf + "Content-Transfer-Encoding: binary" +
           kCrlf + kCrlf;
    out += "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) + kCrlf;
    if (!contentId.empty()) out += std::string(kHeaderContentId) + ": " + contentId + kCrlf;
    for (const auto& [name, value] : r.headers.items()) out += name + ": " + value + kCrlf;
    out += kCrlf;
    out += r.body;
    out += kCrlf;
}

std::string uuidBoundary(const char* prefix) {
    std::string t = randomToken();
    return std::string(prefix) + t.substr(0, 8) + "-" + t.substr(8, 4) + "-" + t.substr(12, 4) +
           "-" + t.substr(16, 4) + "-" + t.substr(20, 12);
}

ServiceResponse runOne(Service& service, ServiceRequest request, RequestScope& scope) {
    if (!request.target.empty() && request.target[0] == '\x01')
        return errorResponse(400, "The request URI '" + request.target.substr(1) +
                                      "' is not under the service root.");
    return service.execute(request, scope);
}

}  // namespace

ServiceResponse handleBatch(Service& service, const ServiceRequest& request, RequestScope& scope) {
    const std::string boundary = boundaryOf(request.headers.get("Content-Type"));
    if (boundary.empty())
        throw badRequest(
            "A $batch request needs the content type multipart/mixed with a boundary parameter.");
    const std::vector<Part> parts = splitMultipart(request.body, boundary);

    // Read every part before running any, so a malformed batch changes nothing.
    struct Item {
        bool changeSet = false;
        std::vector<ServiceRequest> requests;
    };
    std::vector<Item> items;
    std::size_t total = 0;
    for (const Part& p : parts) {
        const std::string type = p.headers.get("Content-Type");
        const std::string inner = boundaryOf(type);
        Item item;
        if (!inner.empty()) {
            item.changeSet = true;
            for (const Part& op : splitMultipart(p.content, inner)) {
                if (!boundaryOf(op.headers.get("Content-Type")).empty())
                    throw badRequest("A change set cannot hold another change set.");
                item.requests.push_back(readOperation(op));
            }
        } else {
            item.requests.push_back(readOperation(p));
        }
        total += item.requests.size();
        if (total > kMaxParts)
            throw badRequest("The batch holds more than " + std::to_string(kMaxParts) +
                             " operations.");
        items.push_back(std::move(item));
    }

    const std::string outer = uuidBoundary("batchresponse_");
    std::string body;
    const bool wasInBatch = scope.inBatch;
    scope.inBatch = true;
    for (Item& item : items) {
        body += "--" + outer + kCrlf;
        if (!item.changeSet) {
            ServiceRequest& r = item.requests.front();
            ServiceResponse answer =
                r.method == "GET"
                    ? runOne(service, r, scope)
                    : errorResponse(400, "Only GET requests may stand outside a change set; '" +
                                             r.method + "' must be inside one.");
            writeResponse(body, answer, r.headers.get(kHeaderContentId));
            continue;
        }
        const std::string changeset = uuidBoundary("changesetresponse_");
        body += "Content-Type: multipart/mixed; boundary=" + changeset + kCrlf + kCrlf;
        // A change set is all or nothing: keep a copy to restore when one operation fails.
        const Store snapshot = service.store();
        scope.contentIds.clear();
        std::string answers;
        bool failed = false;
        for (ServiceRequest& r : item.requests) {
            const std::string id = r.headers.get(kHeaderContentId);
            ServiceResponse answer =
                r.method == "GET" ? errorResponse(400, "A change set cannot hold a GET request.")
                                  : runOne(service, r, scope);
            if (answer.status >= 400) {
                service.store() = snapshot;
                answers = "--" + changeset + kCrlf;
                writeResponse(answers, answer, id);
                failed = true;
                break;
            }
            answers += "--" + changeset + kCrlf;
            writeResponse(answers, answer, id);
            if (!id.empty() && !answer.resourcePath.empty())
                scope.contentIds["$" + id] = answer.resourcePath;
        }
        (void)failed;
        scope.contentIds.clear();
        body += answers + "--" + changeset + "--" + kCrlf;
    }
    scope.inBatch = wasInBatch;
    body += "--" + outer + "--" + kCrlf;

    ServiceResponse r;
    r.status = 202;
    r.headers.set("Cache-Control", "no-cache");
    r.headers.set("X-Content-Type-Options", "nosniff");
    r.headers.set(kHeaderVersion, "1.0;");
    r.headers.set("Content-Type", "multipart/mixed; boundary=" + outer);
    r.body = std::move(body);
    return r;
}

}  // namespace Sample
