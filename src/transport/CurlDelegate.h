// The HTTP connection over libcurl. Only CurlDelegate.cpp includes curl; this header keeps its
// handles opaque so a Windows backend can sit beside it as one more file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/Object.h"
#include "transport/ConnectionDelegate.h"
#include "transport/ConnectionRules.h"

namespace OData {

// CurlDelegate keeps one curl easy handle for its whole life, so connections stay alive between
// requests and cookies set by a server go back to it. Redirects are replayed here rather than by
// curl, with the same method and body and without the earlier headers, by the rules of
// RedirectReplay. A hop to another origin (scheme, host, port) goes on a handle without cookies.
class CurlDelegate final : public ConnectionDelegate, public Object {
public:
    static constexpr int MaxRedirects = RedirectReplay::MaxRedirects;

    explicit CurlDelegate(const ConnectionSettings& settings = {});
    ~CurlDelegate() override;
    CurlDelegate(const CurlDelegate&) = delete;
    CurlDelegate& operator=(const CurlDelegate&) = delete;

    void setServiceOrigin(const std::u16string& url) override;
    bool open(const std::u16string& requestText) override;
    bool addHeader(const std::u16string& name, const std::u16string& value) override;
    bool readHeaders(HeaderMap& headers) override;
    void sendOnce() override;
    bool send(const void* body, uint32_t length) override;
    bool readBody(void* buffer, uint32_t& size) override;
    bool takeBody(std::string& bytes) override;
    std::u16string getRequestLine() const override;

    // parseRequestText: the rule of every connection (ConnectionRules.h).
    static RequestTarget parseRequestText(std::u16string_view text, const RequestTarget& previous);

    const RequestTarget& target() const { return target_; }

private:
    struct Handles;

    // configure sets the options that hold for every request of the handle.
    void configure(void* curl, bool cookies);
    // applyCredentials sets or clears the service's credentials on the main handle for the
    // current target: set only when it is at the service's origin.
    void applyCredentials(void* curl);
    bool atServiceOrigin() const;
    // asksForNegotiate: the answer just read is a 401 of the service that names Negotiate, and
    // the connection may answer it but has not tried yet.
    bool asksForNegotiate() const;
    // perform sends once, on the main handle when `namedOrigin`, else on the cookieless one.
    void perform(const void* body, uint32_t length, bool namedOrigin);

    std::unique_ptr<Handles> handles_;
    ConnectionSettings settings_;
    RequestTarget target_;
    std::optional<RequestTarget> serviceOrigin_;
    bool negotiating_ = false;  // the service asked for Negotiate; it goes with every request
    bool requestOpen_ = false;
    bool sendOnce_ = false;
    // The headers the caller added to the open request, in order, for a replay at its origin.
    std::vector<std::pair<std::u16string, std::u16string>> addedHeaders_;
    std::u16string redirectTarget_;
    std::string bodyChunks_;  // the body handed out by the last size query
};

}  // namespace OData
