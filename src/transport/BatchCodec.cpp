#include "transport/BatchCodec.h"

#include <algorithm>
#include <cstdint>

#include "model/Exception.h"
#include "model/Text.h"
#include "transport/HeaderBlock.h"
#include "transport/TransportText.h"

namespace OData {
namespace {

constexpr size_t npos = std::u16string_view::npos;

// The answer is split as decoded text (an answer in UTF-16) or as the bytes received (UTF-8),
// by the same rules; View is the one or the other.
template <typename Char>
using View = std::basic_string_view<Char>;

template <typename Char>
struct Head {
    View<Char> head;
    View<Char> rest;
    bool found = false;
};

// splitHead cuts `text` at its first empty line (LF or CRLF).
template <typename Char>
Head<Char> splitHead(View<Char> text) {
    size_t from = 0;
    while (from <= text.size()) {
        const size_t end = text.find(Char('\n'), from);
        View<Char> line = text.substr(from, end == npos ? npos : end - from);
        if (!line.empty() && line.back() == Char('\r')) line.remove_suffix(1);
        if (line.empty() && end != npos) return {text.substr(0, from), text.substr(end + 1), true};
        if (end == npos) break;
        from = end + 1;
    }
    return {text, {}, false};
}

template <typename Char>
bool startsWithDashes(View<Char> text) {
    return text.size() >= 2 && text[0] == Char('-') && text[1] == Char('-');
}

// A delimiter counts only at the start of a line and when the boundary is not merely the
// beginning of a longer word.
template <typename Char>
size_t findDelimiter(View<Char> text, View<Char> delimiter, size_t from) {
    for (size_t at = text.find(delimiter, from); at != npos; at = text.find(delimiter, at + 1)) {
        if (at > 0 && text[at - 1] != Char('\n')) continue;
        const size_t after = at + delimiter.size();
        if (after == text.size()) return at;
        const Char c = text[after];
        if (c == Char('\r') || c == Char('\n') || c == Char(' ') || c == Char('\t')) return at;
        if (startsWithDashes(text.substr(after))) return at;
    }
    return npos;
}

// forEachPart calls `visit(content, maybeCut)` for each part in order, with its content: what
// lies between the end of a delimiter line and the line break that belongs to the next
// delimiter. `maybeCut` marks the last part when the closing delimiter does not follow it, as
// the answer may have been cut anywhere in it. Each part is visited as soon as it is found, while
// its bytes are still in the cache, rather than after a scan of the whole answer.
template <typename Char, typename Visit>
void forEachPart(View<Char> text, View<Char> boundary, Visit visit) {
    if (boundary.empty()) return;
    std::basic_string<Char> delimiter(2, Char('-'));
    delimiter += boundary;
    const View<Char> delimiterView = delimiter;
    for (size_t at = findDelimiter(text, delimiterView, 0); at != npos;) {
        const size_t after = at + delimiter.size();
        if (startsWithDashes(text.substr(after))) return;  // the closing delimiter
        const size_t lineEnd = text.find(Char('\n'), after);
        if (lineEnd == npos) return;
        const size_t start = lineEnd + 1;
        const size_t next = findDelimiter(text, delimiterView, start);
        View<Char> content = text.substr(start, next == npos ? npos : next - start);
        if (next != npos && !content.empty() && content.back() == Char('\n')) {
            content.remove_suffix(1);
            if (!content.empty() && content.back() == Char('\r')) content.remove_suffix(1);
        }
        // The part is the last one when no delimiter line follows; the closing delimiter makes
        // it complete.
        bool maybeCut = true;
        if (next != npos) {
            const size_t nextAfter = next + delimiter.size();
            maybeCut = !startsWithDashes(text.substr(nextAfter)) &&
                       text.find(Char('\n'), nextAfter) == npos;
        }
        visit(content, maybeCut);
        at = next;
    }
}

template <typename Char>
int32_t statusOf(View<Char> statusLine) {
    // "HTTP/1.1 204 No Content": the code follows the first blank.
    size_t at = statusLine.find(Char(' '));
    if (at == npos) return 0;
    while (at < statusLine.size() && statusLine[at] == Char(' ')) ++at;
    int32_t status = 0;
    for (size_t n = 0; n < 3 && at < statusLine.size(); ++n, ++at) {
        const Char c = statusLine[at];
        if (c < Char('0') || c > Char('9')) break;
        status = status * 10 + (c - Char('0'));
    }
    return status;
}

// Header lines of an answer split as bytes are read as bytes (each byte one code unit, which
// keeps any byte as it was); the values of an operation's headers are UTF-8 text.
std::string unitBytes(std::u16string_view units) {
    std::string bytes(units.size(), '\0');
    for (size_t i = 0; i < units.size(); ++i) bytes[i] = static_cast<char>(units[i] & 0xFF);
    return bytes;
}

void readHeaders(std::u16string_view block, HeaderMap& headers) {
    parseHeaderLines(block, headers);
}

void readHeaders(std::string_view block, HeaderMap& headers) {
    parseHeaderLines(block, headers, HeaderValues::ByteUnits);
}

// An operation's own headers: those of an answer split as bytes are UTF-8 text.
void readOperationHeaders(std::u16string_view block, HeaderMap& headers) {
    parseHeaderLines(block, headers);
}

void readOperationHeaders(std::string_view block, HeaderMap& headers) {
    parseHeaderLines(block, headers, HeaderValues::Utf8);
}

// Answered is one operation of the answer as split, before its body is handed over: the body is
// still a view into the answer.
template <typename Char>
struct Answered {
    HttpResponse response;
    View<Char> body;
};

template <typename Char, typename Take>
void readOperation(View<Char> piece, Take& take) {
    const Head<Char> mime = splitHead(piece);
    if (!mime.found) return;
    Head<Char> http = splitHead(mime.rest);
    if (!http.found) http = {mime.rest, {}, true};
    View<Char> head = http.head;
    while (!head.empty() && (head.front() == Char('\r') || head.front() == Char('\n')))
        head.remove_prefix(1);
    if (head.empty()) return;

    Answered<Char> part;
    const size_t firstBreak = head.find(Char('\n'));
    part.response.status = statusOf(head.substr(0, firstBreak));
    if (firstBreak != npos)
        readOperationHeaders(head.substr(firstBreak + 1), part.response.headers);
    part.body = http.rest;
    take(std::move(part));
}

// splitAnswer hands each answered operation to `take`, in answer order.
template <typename Char, typename Take>
void splitAnswer(View<Char> body, View<Char> boundary, Take& take) {
    // Without its closing delimiter the answer was cut somewhere after the last delimiter, so
    // the part that follows it may have lost headers or body: it is not taken as an answer, and
    // the caller reports its request as unanswered, as for any truncated answer. In a change
    // set that is the set's last part, unless the set itself was closed.
    forEachPart(body, boundary, [&](View<Char> part, bool maybeCut) {
        const Head<Char> mime = splitHead(part);
        HeaderMap mimeHeaders;
        if (mime.found) readHeaders(mime.head, mimeHeaders);
        const std::u16string* type = findHeader(mimeHeaders, Header::ContentType);
        if (type != nullptr && startsWithIgnoringAsciiCase(*type, u"multipart/")) {
            const std::u16string inner = BatchCodec::boundaryOf(*type);
            std::basic_string<Char> innerBoundary(inner.begin(), inner.end());
            forEachPart(mime.rest, View<Char>(innerBoundary), [&](View<Char> piece, bool cut) {
                if (!(maybeCut && cut)) readOperation(piece, take);
            });
            return;
        }
        if (!maybeCut) readOperation(part, take);
    });
}

// ByteParts gives each part of an answer split as bytes its body (rawBody, as text the reader
// decodes) and its header values decoded as UTF-8, as the part is found. With `owned`, the
// buffer the parts view, a part that holds most of the answer (the feed of a read) takes that
// buffer itself at the end: its bytes are moved to the front in place, so the answer is held
// once, not twice. Every other part is copied out before that move overwrites the front. Among
// many small parts none takes it, as one would then keep the whole answer's room alive.
struct ByteParts {
    std::vector<HttpResponse>& responses;
    std::string* owned = nullptr;
    size_t taker = SIZE_MAX;  // the index in `responses` of the part that takes `owned`
    std::string_view takerBody = {};
    size_t count = 0;

    void operator()(Answered<char>&& part) {
        HttpResponse& response = responses.emplace_back(std::move(part.response));
        ++count;
        response.rawIsText = true;
        if (owned != nullptr && taker == SIZE_MAX && part.body.size() * 2 >= owned->size()) {
            taker = responses.size() - 1;
            takerBody = part.body;
            return;
        }
        response.rawBody = std::string(part.body);
    }

    void finish() {
        if (taker == SIZE_MAX) return;
        const size_t offset = static_cast<size_t>(takerBody.data() - owned->data());
        const size_t length = takerBody.size();
        owned->erase(0, offset);
        owned->resize(length);
        responses[taker].rawBody = std::move(*owned);
        owned->clear();
    }
};

// isFullUrl: a target that names its scheme, as services write links in full.
bool isFullUrl(std::u16string_view target) {
    return startsWithIgnoringAsciiCase(target, u"http://") ||
           startsWithIgnoringAsciiCase(target, u"https://");
}

// pathOf: the part of a full URL from the first "/" after its authority.
std::u16string_view pathOf(std::u16string_view url) {
    size_t scheme = url.find(u"://");
    if (scheme == npos) return url;
    size_t slash = url.find(u'/', scheme + 3);
    return slash == npos ? std::u16string_view(u"/") : url.substr(slash);
}

// relativeLine makes a full link below the service root relative to it. The path is compared,
// not the authority: services write links with the host name they know themselves by (the CAP
// adapter says "localhost" when it is reached as 127.0.0.1).
std::u16string relativeLine(std::u16string_view line, std::u16string_view serviceUrl) {
    size_t at = line.find(u' ');
    if (at == npos) return std::u16string(line);
    while (at < line.size() && line[at] == u' ') ++at;
    std::u16string_view target = line.substr(at);
    if (!isFullUrl(target)) return std::u16string(line);
    std::u16string_view path = pathOf(target);
    std::u16string_view root = pathOf(serviceUrl);
    if (path.substr(0, root.size()) != root) return std::u16string(line);
    return std::u16string(line.substr(0, at)) + std::u16string(path.substr(root.size()));
}

}  // namespace

std::u16string BatchCodec::withServiceQuery(std::u16string_view line,
                                            std::u16string_view serviceUrl,
                                            std::u16string_view query) {
    if (query.empty()) return std::u16string(line);
    size_t at = line.find(u' ');
    at = at == npos ? line.size() : line.find_first_not_of(u' ', at);
    if (at == npos) at = line.size();
    const std::u16string_view target = line.substr(at);
    if (target.empty()) return std::u16string(line);
    if (isFullUrl(target) && !pathOf(target).starts_with(pathOf(serviceUrl))) {
        return std::u16string(line);
    }
    const size_t question = target.find(u'?');
    if (question != npos) {
        // A link the service wrote (a next page) may name the query already.
        const std::u16string_view options = target.substr(question);
        for (const std::u16string_view separator : {u"?", u"&"}) {
            const std::u16string named = std::u16string(separator) + std::u16string(query);
            const size_t found = options.find(named);
            if (found != npos &&
                (found + named.size() == options.size() || options[found + named.size()] == u'&')) {
                return std::u16string(line);
            }
        }
    }
    std::u16string out(line);
    out += question == npos ? u'?' : u'&';
    out += query;
    return out;
}

void BatchCodec::refuseLineBreaks(std::u16string_view text) {
    if (text.find_first_of(u"\r\n") != npos) throw Exception(Wire::LineBreakInRequest);
}

std::u16string BatchCodec::absoluteLine(std::u16string_view line, std::u16string_view serviceUrl,
                                        bool keepReferences) {
    size_t at = line.find(u' ');
    if (at == npos) return std::u16string(line) + u" " + std::u16string(serviceUrl);
    while (at < line.size() && line[at] == u' ') ++at;
    std::u16string out(line.substr(0, at));
    // "$1" names an earlier part of the same change set and must stay as it is.
    if (keepReferences && at < line.size() && line[at] == u'$') return std::u16string(line);
    // A link the service wrote in full already names where it goes.
    if (isFullUrl(line.substr(at))) return std::u16string(line);
    out += serviceUrl;
    out += line.substr(at);
    return out;
}

namespace {

// The body is written through a sink, so the UTF-8 form goes straight to bytes without a UTF-16
// copy of the whole body first (for 10,000 parts that copy alone is tens of megabytes).
struct Utf16Sink {
    std::u16string out;
    void put(std::u16string_view text) { out += text; }
    bool empty() const { return out.empty(); }
};

struct Utf8Sink {
    std::string out;
    void put(std::u16string_view text) {
        const size_t start = out.size();
        out.resize(start + text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] >= 0x80) {
                // Rare in framing and bodies: leave the rest to the general encoder.
                out.resize(start + i);
                out += toUtf8(text.substr(i));
                return;
            }
            out[start + i] = static_cast<char>(text[i]);
        }
    }
    bool empty() const { return out.empty(); }
};

template <class Sink>
void writeBatch(Sink& body, const std::vector<HttpRequest>& requests,
                const std::u16string& serviceUrl, BatchUriForm form) {
    for (const HttpRequest& request : requests) {
        BatchCodec::refuseLineBreaks(request.line);
        for (const auto& [name, value] : request.headers) {
            BatchCodec::refuseLineBreaks(name);
            BatchCodec::refuseLineBreaks(value);
        }
    }
    const std::u16string batchDelimiter = u"--" + Wire::BatchBoundary;
    const std::u16string changesetDelimiter = u"--" + Wire::ChangesetBoundary;

    size_t size = 0;
    for (const HttpRequest& request : requests) {
        size += 400 + request.line.size() + serviceUrl.size() + request.body.size();
        for (const auto& [name, value] : request.headers) size += name.size() + value.size() + 4;
    }
    body.out.reserve(size);
    // The CRLF in front of a delimiter belongs to the delimiter, so a part body ends exactly
    // where its Content-length says; only the very first delimiter has nothing in front.
    const auto delimiterLine = [&body](const std::u16string& delimiter, std::u16string_view tail) {
        if (!body.empty()) body.put(Wire::Crlf);
        body.put(delimiter);
        body.put(tail);
        body.put(Wire::Crlf);
    };
    const auto headerLine = [&body](std::u16string_view name, std::u16string_view value) {
        body.put(name);
        body.put(u": ");
        body.put(value);
        body.put(Wire::Crlf);
    };

    bool changesetOpen = false;
    for (const HttpRequest& request : requests) {
        const bool read = request.line.starts_with(Wire::MethodGet);
        if (!read && !changesetOpen) {
            delimiterLine(batchDelimiter, u"");
            headerLine(Header::ContentType, Wire::MultipartMixed + Wire::ChangesetBoundary);
            body.put(Wire::Crlf);
            // First delimiter of the change set's own body: nothing in front of it.
            body.put(changesetDelimiter);
            body.put(Wire::Crlf);
            changesetOpen = true;
        } else if (!read) {
            delimiterLine(changesetDelimiter, u"");
        } else if (changesetOpen) {
            delimiterLine(changesetDelimiter, u"--");
            delimiterLine(batchDelimiter, u"");
            changesetOpen = false;
        } else {
            delimiterLine(batchDelimiter, u"");
        }

        body.put(Wire::PartMimeHeaders);
        if (form == BatchUriForm::Relative) {
            body.put(relativeLine(request.line, serviceUrl));
        } else {
            body.put(BatchCodec::absoluteLine(request.line, serviceUrl, true));
        }
        body.put(Wire::HttpVersionSuffix);
        body.put(Wire::Crlf);
        const std::u16string* contentLength = nullptr;
        for (const auto& [name, value] : request.headers) {
            if (name == Header::ContentLength) {
                contentLength = &value;
                continue;
            }
            headerLine(name, value);
        }
        if (contentLength != nullptr) headerLine(Header::ContentLength, *contentLength);
        body.put(Wire::Crlf);
        body.put(request.body);
    }
    if (changesetOpen) delimiterLine(changesetDelimiter, u"--");
    if (!body.empty()) delimiterLine(batchDelimiter, u"--");
}

}  // namespace

std::u16string BatchCodec::build(const std::vector<HttpRequest>& requests,
                                 const std::u16string& serviceUrl, BatchUriForm form) {
    Utf16Sink sink;
    writeBatch(sink, requests, serviceUrl, form);
    return std::move(sink.out);
}

std::string BatchCodec::buildUtf8(const std::vector<HttpRequest>& requests,
                                  const std::u16string& serviceUrl, BatchUriForm form) {
    Utf8Sink sink;
    writeBatch(sink, requests, serviceUrl, form);
    return std::move(sink.out);
}

size_t BatchCodec::split(std::u16string_view body, std::u16string_view boundary,
                         std::vector<HttpResponse>& responses) {
    size_t count = 0;
    auto take = [&](Answered<char16_t>&& part) {
        part.response.body = std::u16string(part.body);
        responses.push_back(std::move(part.response));
        ++count;
    };
    splitAnswer(body, boundary, take);
    return count;
}

namespace {

size_t splitUtf8(std::string_view body, std::u16string_view boundary, std::string* owned,
                 std::vector<HttpResponse>& responses) {
    // The boundary's units are compared with bytes, as when the answer was split as units; one
    // beyond a byte matches nothing.
    if (std::any_of(boundary.begin(), boundary.end(), [](char16_t c) { return c > 0xFF; }))
        return 0;
    const std::string bytes = unitBytes(boundary);
    ByteParts take{.responses = responses, .owned = owned};
    splitAnswer(body, std::string_view(bytes), take);
    take.finish();
    return take.count;
}

}  // namespace

size_t BatchCodec::splitBytes(std::string_view body, std::u16string_view boundary,
                              std::vector<HttpResponse>& responses) {
    return splitUtf8(body, boundary, nullptr, responses);
}

size_t BatchCodec::splitBytes(std::string&& body, std::u16string_view boundary,
                              std::vector<HttpResponse>& responses) {
    const size_t parts = splitUtf8(body, boundary, &body, responses);
    if (parts == 0) return 0;
    body.clear();
    body.shrink_to_fit();
    return parts;
}

std::u16string BatchCodec::boundaryOf(std::u16string_view contentType) {
    return headerParameter(contentType, u"boundary");
}

}  // namespace OData
