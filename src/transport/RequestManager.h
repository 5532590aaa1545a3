// The request manager as the core sees it: single requests and $batch.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/ConnectionDelegate.h"
#include "transport/HttpTypes.h"

namespace OData {

// How request lines inside a batch are written: absolute (WCF Data Services lineage expects
// it) or relative to the service root (the CAP V2 adapter refuses absolute ones).
enum class BatchUriForm { Absolute, Relative };

class RequestManager {
public:
    virtual ~RequestManager() = default;

    // connect must come first: GET the service root and record the normalised service URL. A
    // root that redirects to another origin (scheme, host, port) is refused.
    virtual bool connect(const std::u16string& url, std::u16string& rootDocument,
                         HeaderMap& rootHeaders, Charset charset) = 0;
    // getServiceUrl: the root without its query, ending in "/"; resource paths follow it.
    virtual std::u16string getServiceUrl() const = 0;
    // getGivenUrl: the URL connect was called with, as the host named it.
    virtual std::u16string getGivenUrl() const { return getServiceUrl(); }
    // getServiceQuery: the query of the root ("sap-client=100"), which every request carries;
    // empty when the root has none.
    virtual std::u16string getServiceQuery() const { return {}; }
    // setConnectHeaders names headers for the GET of the service root that connect sends, so a
    // host's credentials reach a service that protects its root.
    virtual void setConnectHeaders(const HeaderMap& headers) { (void)headers; }
    virtual void execute(const HttpRequest& request, HttpResponse& response) = 0;
    // executeBatch POSTs one $batch and appends one response per answered part. `outer`
    // receives the outer status and headers, and the outer body when no part could be read,
    // so that the caller can raise a batch refused as a whole.
    virtual void executeBatch(const std::vector<HttpRequest>& requests,
                              std::vector<HttpResponse>& responses, const HeaderMap& headers,
                              HttpResponse& outer) = 0;
    virtual void getCookies(HeaderMap& cookies) const = 0;
    virtual void setCookies(const HeaderMap& cookies) = 0;
};

// makeRequestManager creates the HTTP request manager with its own connection.
std::unique_ptr<RequestManager> makeRequestManager(BatchUriForm form = BatchUriForm::Absolute,
                                                   const ConnectionSettings& settings = {});

}  // namespace OData
