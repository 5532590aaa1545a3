// WireTrace writes each request and answer of a connection as it went over the wire, for a user
// who needs to see what was said: start line, headers and the body up to a size limit. Secrets
// never reach it in the clear: credentials, cookies, CSRF tokens, single sign-on tokens and URL
// userinfo are replaced by "[redacted]" before anything is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace OData {

class WireTrace {
public:
    static constexpr uint64_t DefaultBodyBytes = 4096;
    static constexpr std::string_view Redacted = "[redacted]";

    // target: "stderr" or "-" for standard error, otherwise a file the trace is appended to.
    // An empty target or a file that cannot be opened leaves the trace off.
    WireTrace(const std::string& target, uint64_t bodyBytes);
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;

    bool on() const { return out_ != nullptr; }

    // The pieces of one exchange are collected as they pass and written together by finish, so
    // a secret split across two pieces is still found whole.
    void requestHeaders(std::string_view bytes);
    void requestBody(std::string_view bytes);
    void responseHeaders(std::string_view bytes);
    void responseBody(std::string_view bytes);
    // finish writes the exchange; `failure` (empty when none) names what went wrong on it.
    void finish(const std::string& failure);

    // redact replaces every secret in `text`, line by line.
    static std::string redact(std::string_view text);

private:
    struct Body {
        std::string shown;
        uint64_t total = 0;
    };
    void keep(Body& body, std::string_view bytes) const;
    void write(char direction, const std::string& head, const Body& body);

    std::FILE* out_ = nullptr;
    bool ownsFile_ = false;
    uint64_t bodyBytes_;
    std::string requestHead_, responseHead_;
    Body requestBody_, responseBody_;
};

}  // namespace OData
