// The HTTP connection over WinHTTP, the Windows counterpart of CurlDelegate with the same
// observable rules (ConnectionRules.h). Only WinHttpDelegate.cpp includes winhttp.h; the
// handles stay opaque here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Object.h"
#include "transport/ConnectionDelegate.h"
#include "transport/ConnectionRules.h"

namespace OData {

// WinHttpDelegate keeps one WinHTTP session for its whole life, so connections stay alive
// between requests and cookies set by a server go back to it. WinHTTP's own redirect following
// is off: redirects are replayed here, as on every platform (RedirectReplay), and a hop to
// another origin goes without cookies.
class WinHttpDelegate final : public ConnectionDelegate, public Object {
public:
    explicit WinHttpDelegate(const ConnectionSettings& settings = {});
    ~WinHttpDelegate() override;
    WinHttpDelegate(const WinHttpDelegate&) = delete;
    WinHttpDelegate& operator=(const WinHttpDelegate&) = delete;

    void setServiceOrigin(const std::u16string& url) override;
    bool open(const std::u16string& requestText) override;
    bool addHeader(const std::u16string& name, const std::u16string& value) override;
    bool readHeaders(HeaderMap& headers) override;
    void sendOnce() override;
    bool send(const void* body, uint32_t length) override;
    bool readBody(void* buffer, uint32_t& size) override;
    bool takeBody(std::string& bytes) override;
    std::u16string getRequestLine() const override;

private:
    struct Handles;

    // perform sends once and reads the whole answer; `namedOrigin` keeps the cookies.
    void perform(const void* body, uint32_t length, bool namedOrigin);
    bool atServiceOrigin() const;
    // asksForNegotiate: the answer just read is a 401 of the service that names Negotiate, and
    // the connection may answer it but has not tried yet.
    bool asksForNegotiate() const;

    std::unique_ptr<Handles> handles_;
    ConnectionSettings settings_;
    RequestTarget target_;
    std::optional<RequestTarget> serviceOrigin_;  // the only origin that gets the credentials
    bool negotiating_ = false;  // the service asked for Negotiate; WinHTTP answers it from now on
    bool requestOpen_ = false;
    bool sendOnce_ = false;
    std::vector<std::pair<std::u16string, std::u16string>> headers_;
    std::vector<std::string> askedEncodings_;
    std::u16string rawHeaders_;
    std::string received_;
    std::string bodyChunks_;  // the body handed out by the last size query
    long status_ = 0;
    bool answered_ = false;
    std::u16string redirectTarget_;
};

}  // namespace OData
