// The request manager over one HTTP connection: single requests, $batch, and the cookie record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/Object.h"
#include "transport/ConnectionDelegate.h"
#include "transport/RequestManager.h"

namespace OData {

class HttpRequestManager final : public RequestManager, public Object {
public:
    explicit HttpRequestManager(BatchUriForm form = BatchUriForm::Absolute,
                                const ConnectionSettings& settings = {});
    // For tests and other backends: a manager over a given connection.
    HttpRequestManager(std::unique_ptr<ConnectionDelegate> connection, BatchUriForm form,
                       const ConnectionSettings& settings = {});

    bool connect(const std::u16string& url, std::u16string& rootDocument, HeaderMap& rootHeaders,
                 Charset charset) override;
    std::u16string getServiceUrl() const override { return serviceUrl_; }
    std::u16string getGivenUrl() const override { return givenUrl_; }
    std::u16string getServiceQuery() const override { return serviceQuery_; }
    void setConnectHeaders(const HeaderMap& headers) override { connectHeaders_ = headers; }
    void execute(const HttpRequest& request, HttpResponse& response) override;
    void executeBatch(const std::vector<HttpRequest>& requests,
                      std::vector<HttpResponse>& responses, const HeaderMap& headers,
                      HttpResponse& outer) override;
    void getCookies(HeaderMap& cookies) const override { cookies = cookies_; }
    void setCookies(const HeaderMap& cookies) override { cookies_ = cookies; }

private:
    // One request on the connection as it goes out: the absolute line, headers, body.
    struct Outgoing {
        std::u16string line;
        const HeaderMap* headers = nullptr;
        const HeaderMap* extraHeaders = nullptr;
        const void* body = nullptr;
        uint32_t length = 0;
        // change: the request changes data, so it needs the CSRF token and must not be resent
        // by the transport.
        bool change = false;
    };
    // exchange sends the request and reads the answer's headers. A change first gets a CSRF
    // token when the service uses them; an answer 403 "X-CSRF-Token: Required" fetches a new
    // token and sends the request once more (a refused request was not applied), never twice.
    void exchange(const Outgoing& request, HeaderMap& answer);
    void sendAndRead(const Outgoing& request, HeaderMap& answer);
    // fetchToken asks the service root for a token ("X-CSRF-Token: Fetch"); the token, and the
    // session cookies that go with it, stay with this connection.
    void fetchToken();
    bool usesCsrf() const;
    void noteCsrf(const HeaderMap& answer);
    // storeCookie applies the cookie rule to the "Set-Cookie" value of an answer, if any.
    void storeCookie(const HeaderMap& headers);
    // readBodyBytes takes the whole body over from the connection (its size query and copy).
    std::string readBodyBytes();
    std::string encode(const std::u16string& text) const;
    std::u16string decode(const std::string& bytes) const;

    std::unique_ptr<ConnectionDelegate> connection_;
    BatchUriForm form_;
    ConnectionSettings settings_;
    std::u16string csrfToken_;
    bool csrfSeen_ = false;
    std::u16string batchBoundary_;
    std::u16string changesetBoundary_;
    HeaderMap cookies_;
    HeaderMap connectHeaders_;
    std::u16string serviceUrl_;
    std::u16string givenUrl_;
    std::u16string serviceQuery_;
    Charset charset_ = Charset::Utf8;
};

}  // namespace OData
