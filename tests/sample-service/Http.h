// Small HTTP and XML helpers for the sample-service tests: cpp-httplib as the client, libxml2
// with XPath as the reader, so nothing of the client library is involved.
#pragma once

#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <string>
#include <vector>

namespace SampleTest {

// Sends requests and turns answers into plain values that a test can compare without handling
// failure separately. Http returns a Reply, whose body is given to Xml; Xml finds nodes by XPath,
// and the free functions reduce those nodes to names and structure. Missing things come back as
// ordinary values: status 0, an empty string or list, or "<absent>". Node pointers stay owned by
// the Xml they came from, so it must outlive them.
inline constexpr const char* kAtom = "http://www.w3.org/2005/Atom";
inline constexpr const char* kData = "http://schemas.microsoft.com/ado/2007/08/dataservices";
inline constexpr const char* kMeta =
    "http://schemas.microsoft.com/ado/2007/08/dataservices/metadata";

// Status 0 means that no HTTP answer arrived.
struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    // An absent header gives an empty string, the same as an empty one; a test that must tell them
    // apart counts in headers. Names match without regard to case.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

class Http {
public:
    explicit Http(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(20, 0);
        // One connection serves the successive requests of a client; with tcp_nodelay, small
        // requests on it are not held back to be merged.
        client_.set_keep_alive(true);
        client_.set_tcp_nodelay(true);
    }

    Reply send(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& contentType = "", httplib::Headers headers = {}) {
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.headers = std::move(headers);
        if (!contentType.empty()) req.set_header("Content-Type", contentType);
        // GET and DELETE drop the body even if one was given. Other methods state their length
        // also for an empty body, as 0.
        if (method != "GET" && method != "DELETE") {
            req.body = body;
            req.set_header("Content-Length", std::to_string(body.size()));
        }
        auto res = client_.send(req);
        Reply r;
        // A refused connection or a timeout ends here with status 0, so the caller's status check
        // fails instead of the program.
        if (!res) return r;
        r.status = res->status;
        r.body = res->body;
        r.headers = res->headers;
        return r;
    }

    Reply get(const std::string& path, httplib::Headers headers = {}) {
        return send("GET", path, "", "", std::move(headers));
    }

private:
    httplib::Client client_;
};

// X: a UTF-8 text as libxml2's character type.
inline const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Xml: a parsed document with the prefixes a (Atom), d (data), m (metadata) bound for XPath.
class Xml {
public:
    // Text that is not well-formed leaves doc_ null without printing; ok tells, and the lookups
    // then find nothing. NONET keeps the parser from fetching anything over the network.
    explicit Xml(const std::string& text)
        : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}

    bool ok() const { return doc_ != nullptr; }
    xmlNode* root() const { return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr; }

    std::vector<xmlNode*> nodes(const std::string& xpath, xmlNode* context = nullptr) const {
        std::vector<xmlNode*> out;
        if (!doc_) return out;
        xmlXPathContext* ctx = xmlXPathNewContext(doc_.get());
        // XPath has no default namespace, so even Atom elements, which documents often write
        // without a prefix, need one here.
        xmlXPathRegisterNs(ctx, X("a"), X(kAtom));
        xmlXPathRegisterNs(ctx, X("d"), X(kData));
        xmlXPathRegisterNs(ctx, X("m"), X(kMeta));
        xmlXPathRegisterNs(ctx, X("app"), X("http://www.w3.org/2007/app"));
        xmlXPathRegisterNs(ctx, X("edmx"), X("http://schemas.microsoft.com/ado/2007/06/edmx"));
        if (context) ctx->node = context;
        xmlXPathObject* r = xmlXPathEvalExpression(X(xpath.c_str()), ctx);
        // An expression that is invalid or yields a number or string rather than nodes gives an
        // empty list.
        if (r && r->nodesetval)
            for (int i = 0; i < r->nodesetval->nodeNr; ++i)
                out.push_back(r->nodesetval->nodeTab[i]);
        // This frees the result set only; the nodes copied to out remain part of the document.
        xmlXPathFreeObject(r);
        xmlXPathFreeContext(ctx);
        return out;
    }

    std::string text(const std::string& xpath, xmlNode* context = nullptr) const {
        auto n = nodes(xpath, context);
        // Keeps a missing node apart from an empty one, which gives "". Content includes the text
        // of all descendants.
        if (n.empty()) return "<absent>";
        xmlChar* c = xmlNodeGetContent(n.front());
        std::string s = c ? reinterpret_cast<const char*>(c) : "";
        xmlFree(c);
        return s;
    }

    std::size_t count(const std::string& xpath) const { return nodes(xpath).size(); }

private:
    std::unique_ptr<xmlDoc, DocFree> doc_;
};

// qualified gives "{namespace}local" of an element.
inline std::string qualified(const xmlNode* n) {
    // An element without a namespace gives "{}local". The node must not be null.
    std::string ns = n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : "";
    return "{" + ns + "}" + reinterpret_cast<const char*>(n->name);
}

// childShape lists the element children of a node by qualified name, runs of one name folded
// into one item with a "+": the structure, without the data.
inline std::vector<std::string> childShape(const xmlNode* n) {
    std::vector<std::string> out;
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const std::string q = qualified(c);
        // Children a, b, b, b, c give "a", "b+", "c". Only neighbours are folded: b, c, b stays
        // three items, so order still counts.
        if (!out.empty() && (out.back() == q || out.back() == q + "+")) {
            if (out.back() == q) out.back() += "+";
            continue;
        }
        out.push_back(q);
    }
    return out;
}

inline std::vector<std::string> attributeNames(const xmlNode* n) {
    std::vector<std::string> out;
    // libxml2 keeps xmlns declarations apart from the attributes, so they do not appear here.
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        std::string ns = a->ns && a->ns->href ? reinterpret_cast<const char*>(a->ns->href) : "";
        out.push_back((ns.empty() ? "" : "{" + ns + "}") + reinterpret_cast<const char*>(a->name));
    }
    // Sorted because the order of attributes has no meaning in XML.
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string slurp(const std::string& path) {
    // Binary mode keeps the CRLFs that the batch comparisons look at. A file that cannot be opened
    // gives the same empty string as an empty one.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string s;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

}  // namespace SampleTest
