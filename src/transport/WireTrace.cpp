/*
 * Turns the collected pieces of an HTTP exchange into readable trace text with its secrets
 * blanked. The four collectors append to member buffers: headers whole, bodies through keep, which
 * cuts them at the limit but goes on counting. finish passes each buffered side to write, which
 * runs it through redact before the text reaches the file, then flushes and empties the buffers
 * for the next exchange. redact works line by line: a header with a secret value is rewritten
 * first, then URL userinfo and sign-on tokens are sought in whatever line results.
 */
#include "transport/WireTrace.h"

#include <array>

#include "model/Text.h"

namespace OData {
namespace {

// Headers whose value is a secret: credentials, session cookies and SAP Gateway's CSRF token.
constexpr std::array SecretHeaders = {
    std::string_view("Authorization"),
    std::string_view("Proxy-Authorization"),
    std::string_view("Cookie"),
    std::string_view("Set-Cookie"),
    std::string_view("X-CSRF-Token"),
    std::string_view("WWW-Authenticate"),
    std::string_view("Proxy-Authenticate"),
};

// The single sign-on exchange carries its tokens as function parameters in the request line and
// as the functions' results in the answer.
constexpr std::array TokenParameters = {std::string_view("AuthenticateRequest="),
                                        std::string_view("ClientResponse=")};
// Bare names without '<', so that a namespace prefix such as "d:" in front of the name does not
// hide the element.
constexpr std::array TokenElements = {std::string_view("AcceptAuthenticateRequest"),
                                      std::string_view("AcceptClientResponse")};

bool isSecretHeader(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    for (std::string_view secret : SecretHeaders) {
        if (equalsIgnoringAsciiCase(name, secret)) return true;
    }
    return false;
}

// A WWW-Authenticate challenge names the scheme before its token; the scheme helps the reader.
std::string redactHeader(std::string_view line) {
    // Relies on isSecretHeader having found a colon in this line; substr below needs a valid
    // position.
    const size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    std::string out(line.substr(0, colon + 1));
    out += ' ';
    const std::string_view name = line.substr(0, colon);
    // The CSRF token's requests and refusals say nothing secret and show how it went.
    if (equalsIgnoringAsciiCase(name, "X-CSRF-Token") &&
        (equalsIgnoringAsciiCase(value, "Fetch") || equalsIgnoringAsciiCase(value, "Required"))) {
        return out + std::string(value);
    }
    const bool namesScheme = equalsIgnoringAsciiCase(name, "Authorization") ||
                             equalsIgnoringAsciiCase(name, "Proxy-Authorization") ||
                             equalsIgnoringAsciiCase(name, "WWW-Authenticate") ||
                             equalsIgnoringAsciiCase(name, "Proxy-Authenticate");
    // Keeps the scheme and hides the rest: "Authorization: Basic abc" has its blank at 5 in the
    // value and becomes "Authorization: Basic [redacted]". A Cookie value has no scheme, so it is
    // replaced whole.
    if (const size_t blank = value.find(' ');
        namesScheme && blank != std::string_view::npos && blank > 0) {
        out += std::string(value.substr(0, blank)) + ' ';
    } else if (namesScheme && value.find('=') == std::string_view::npos &&
               value.find(' ') == std::string_view::npos) {
        // A bare scheme ("Negotiate") without a token holds nothing secret.
        out += std::string(value);
        return out;
    }
    out += WireTrace::Redacted;
    return out;
}

// redactUserinfo replaces "user:password@" behind every "://".
void redactUserinfo(std::string& line) {
    for (size_t at = line.find("://"); at != std::string::npos; at = line.find("://", at + 3)) {
        const size_t start = at + 3;
        const size_t end = line.find_first_of("/?# \t\"'<>", start);
        const size_t sign = line.rfind('@', end == std::string::npos ? line.size() : end);
        if (sign == std::string::npos || sign < start) continue;
        line.replace(start, sign - start, WireTrace::Redacted);
    }
}

void redactTokens(std::string& line) {
    for (std::string_view parameter : TokenParameters) {
        for (size_t at = line.find(parameter); at != std::string::npos;
             at = line.find(parameter, at + 1)) {
            const size_t start = at + parameter.size();
            // The value ends at the next parameter or at the blank before the HTTP version, so
            // "ClientResponse=abc&x=1" becomes "ClientResponse=[redacted]&x=1".
            const size_t end = line.find_first_of("& \t\r\n", start);
            line.replace(start, (end == std::string::npos ? line.size() : end) - start,
                         WireTrace::Redacted);
        }
    }
    for (std::string_view element : TokenElements) {
        for (size_t at = line.find(element); at != std::string::npos;
             at = line.find(element, at + 1)) {
            const size_t open = line.find('>', at);
            // A self-closing element has no content to hide.
            if (open == std::string::npos || line[open - 1] == '/') continue;
            const size_t close = line.find('<', open);
            const size_t end = close == std::string::npos ? line.size() : close;
            // Nothing stands between this tag and the next one or the line's end, as is usual
            // after a closing tag, which the name search finds too.
            if (end == open + 1) continue;
            line.replace(open + 1, end - open - 1, WireTrace::Redacted);
            // Resumes behind the tag just handled. In
            // "<AcceptClientResponse>abc</AcceptClientResponse>", open is 21 and end is 25, so the
            // three characters from 22 are replaced.
            at = open;
        }
    }
}

}  // namespace

// A limit of 0 selects the default; it does not switch bodies off.
WireTrace::WireTrace(const std::string& target, uint64_t bodyBytes)
    : bodyBytes_(bodyBytes == 0 ? DefaultBodyBytes : bodyBytes) {
    if (target.empty()) return;
    if (target == "stderr" || target == "-") {
        out_ = stderr;
        return;
    }
    out_ = std::fopen(target.c_str(), "ab");  // bytes as they went, on every platform
    // Stays false for stderr and for a failed open, so the destructor closes nothing but a file
    // opened here.
    ownsFile_ = out_ != nullptr;
}

WireTrace::~WireTrace() {
    if (ownsFile_) std::fclose(out_);
}

// With a limit of 4096, pieces of 3000 and 2000 bytes leave 4096 in shown and 5000 in total, from
// which write reports 904 more bytes.
void WireTrace::keep(Body& body, std::string_view bytes) const {
    body.total += bytes.size();
    if (body.shown.size() < bodyBytes_) {
        body.shown.append(bytes.substr(0, static_cast<size_t>(bodyBytes_ - body.shown.size())));
    }
}

void WireTrace::requestHeaders(std::string_view bytes) {
    requestHead_.append(bytes);
}
void WireTrace::requestBody(std::string_view bytes) {
    keep(requestBody_, bytes);
}
void WireTrace::responseHeaders(std::string_view bytes) {
    responseHead_.append(bytes);
}
void WireTrace::responseBody(std::string_view bytes) {
    keep(responseBody_, bytes);
}

std::string WireTrace::redact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool lastLine = end == std::string_view::npos;
        if (lastLine) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // The '\r' is taken off before the header values are compared, as "Required\r" would not
        // equal "Required", and put back afterwards to keep the line ending.
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.remove_suffix(1);
        std::string kept = isSecretHeader(line) ? redactHeader(line) : std::string(line);
        redactUserinfo(kept);
        redactTokens(kept);
        out += kept;
        if (cr) out += '\r';
        if (!lastLine) out += '\n';
        start = end + 1;
    }
    return out;
}

// Needs an open out_, which finish checks. Head lines get the direction mark and blank ones are
// dropped; the body follows unmarked.
void WireTrace::write(char direction, const std::string& head, const Body& body) {
    std::string text;
    const std::string redacted = redact(head);
    size_t start = 0;
    while (start < redacted.size()) {
        size_t end = redacted.find('\n', start);
        if (end == std::string::npos) end = redacted.size();
        std::string_view line(redacted.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) {
            text += direction;
            text += ' ';
            text += line;
            text += '\n';
        }
        start = end + 1;
    }
    if (body.total > 0) {
        text += redact(body.shown);
        // text cannot be empty here: the limit is never 0, so a counted body has at least one byte
        // in shown.
        if (text.back() != '\n') text += '\n';
        if (body.total > body.shown.size()) {
            text += direction + std::string(" [") + std::to_string(body.total - body.shown.size()) +
                    " more bytes of the body not shown]\n";
        }
    }
    std::fwrite(text.data(), 1, text.size(), out_);
}

void WireTrace::finish(const std::string& failure) {
    if (out_ == nullptr) return;
    if (!requestHead_.empty()) write('>', requestHead_, requestBody_);
    if (!responseHead_.empty()) write('<', responseHead_, responseBody_);
    if (!failure.empty()) {
        // The failure text is redacted as well, since a message may quote a URL with userinfo.
        const std::string line = "! " + redact(failure) + "\n";
        std::fwrite(line.data(), 1, line.size(), out_);
    }
    std::fflush(out_);
    requestHead_.clear();
    responseHead_.clear();
    requestBody_ = {};
    responseBody_ = {};
}

}  // namespace OData
