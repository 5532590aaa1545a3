// Fakes of the components an object context owns, driven by one shared script: the test sets
// the answers, the fakes record the traffic.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ODataObjectTestSchema.h"
#include "core/ComponentFactory.h"
#include "core/MetaParser.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "core/OperationCompiler.h"
#include "core/ResponseParser.h"
#include "model/ODataObject.h"
#include "model/Text.h"

namespace OData::testing {

// Stands in for the network, parsing and compiling side of an ObjectContext, so a test can run one
// without a service. A FakeFactory hands the context its components; the request manager and
// metadata reader it makes share one Script with the test, while the compiler and response parser
// keep no link to it. The test fills in the script's settings and queues batch answers before the
// call that uses them, then reads back the recorded requests, batches and counters. Response
// bodies are short tagged texts that FakeParser turns into objects or errors. FakeService ties
// script and context together for the common case.
inline const std::u16string MultipartType = u"multipart/mixed; boundary=batchresponse_1";

// One executeBatch call as the context made it: copies of the request parts and of the headers
// passed along with them.
struct Batch {
    std::vector<HttpRequest> requests;
    HeaderMap headers;
};

using BatchAnswer =
    std::function<void(const std::vector<HttpRequest>&, std::vector<HttpResponse>&, HttpResponse&)>;

// answerAll answers every part with `status` and `body`.
inline BatchAnswer answerAll(int32_t status, std::u16string body = u"") {
    // The number of parts follows the requests, so the same answer fits a batch of any size; three
    // requests give three equal parts. Status and body are captured by value because the answer
    // runs long after this function has returned.
    return [status, body](const std::vector<HttpRequest>& requests,
                          std::vector<HttpResponse>& responses, HttpResponse& outer) {
        outer.status = 202;
        outer.headers[Header::ContentType] = MultipartType;
        for (size_t i = 0; i < requests.size(); ++i) {
            HttpResponse part;
            part.status = status;
            part.body = body;
            responses.push_back(part);
        }
    };
}

// answerParts answers part i with parts[i] (status, body).
inline BatchAnswer answerParts(std::vector<std::pair<int32_t, std::u16string>> parts) {
    // The number of parts comes from the list and the requests are ignored, so a test can also
    // send back fewer or more parts than were asked for.
    return [parts](const std::vector<HttpRequest>&, std::vector<HttpResponse>& responses,
                   HttpResponse& outer) {
        outer.status = 202;
        outer.headers[u"content-type"] = MultipartType;
        for (const auto& [status, body] : parts) {
            HttpResponse part;
            part.status = status;
            part.body = body;
            responses.push_back(part);
        }
    };
}

// refuse answers the whole batch with one plain response.
inline BatchAnswer refuse(int32_t status, std::u16string contentType, std::u16string body) {
    // No part is added to the responses, and the content type is the caller's instead of the
    // multipart one, so the outer response carries the whole answer.
    return [=](const std::vector<HttpRequest>&, std::vector<HttpResponse>&, HttpResponse& outer) {
        outer.status = status;
        outer.headers[Header::ContentType] = contentType;
        outer.body = body;
    };
}

// The exception leaves through executeBatch, which has by then recorded the batch and taken this
// answer off the queue; a following batch gets the next answer.
inline BatchAnswer transportFailure() {
    return [](const std::vector<HttpRequest>&, std::vector<HttpResponse>&, HttpResponse&) {
        throw Exception(Message::HttpCommunication);
    };
}

// State shared by the test and the fakes. It is held through shared_ptr, so the test can still
// read it whatever the context does with the components it was given.
struct Script {
    // Made by the factory.
    int requestManagers = 0;
    int parsers = 0;
    int compilers = 0;
    int metaParsers = 0;
    BatchUriForm form = BatchUriForm::Absolute;
    ConnectionSettings settings;

    // The service root and the metadata.
    std::u16string connectedTo;
    // While set, connect throws before it records the URL, so connectedTo keeps its earlier value.
    bool unreachable = false;
    std::u16string serviceUrl = u"http://fake:80/svc/";
    HeaderMap rootHeaders;
    // The answer to every execute call, whatever was requested. FakeMetaParser accepts exactly the
    // body "metadata", so a test changes this body to make the metadata unreadable.
    HttpResponse metadata{200, {}, u"metadata", std::nullopt};
    std::vector<HttpRequest> executed;
    // Schema records handed to the context by the fake metadata reader.
    TestSchema* schema = nullptr;
    // Owns the schema of every successful metadata read, so class pointers from an earlier read
    // stay valid after a later one; the raw pointer above names the latest and is null before the
    // first.
    std::vector<std::unique_ptr<TestSchema>> schemas;

    // Batches as sent, and their answers (default: every part 204 in a 202 multipart).
    std::vector<Batch> batches;
    // Used from the front, one per batch. Once the queue is empty the default applies again.
    std::deque<BatchAnswer> answers;
};

class FakeRequestManager final : public RequestManager {
public:
    explicit FakeRequestManager(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    bool connect(const std::u16string& url, std::u16string&, HeaderMap& rootHeaders,
                 Charset) override {
        if (script_->unreachable) {
            Exception refused(Message::HttpCommunication);
            refused.detail = u"connection refused by 127.0.0.1:9";
            throw refused;
        }
        script_->connectedTo = url;
        rootHeaders = script_->rootHeaders;
        return true;
    }
    std::u16string getServiceUrl() const override { return script_->serviceUrl; }
    void execute(const HttpRequest& request, HttpResponse& response) override {
        script_->executed.push_back(request);
        response = script_->metadata;
    }
    void executeBatch(const std::vector<HttpRequest>& requests,
                      std::vector<HttpResponse>& responses, const HeaderMap& headers,
                      HttpResponse& outer) override {
        // Recorded before the answer runs, so a batch whose answer throws is still seen by the
        // test.
        script_->batches.push_back({requests, headers});
        BatchAnswer answer = answerAll(204);
        if (!script_->answers.empty()) {
            // Copied out before the pop, which destroys the queued element. Popping before the
            // call also means an answer that throws is not used twice.
            answer = script_->answers.front();
            script_->answers.pop_front();
        }
        answer(requests, responses, outer);
    }
    void getCookies(HeaderMap&) const override {}
    void setCookies(const HeaderMap&) override {}

private:
    std::shared_ptr<Script> script_;
};

// The compiler writes what the core decides: the request line and the Content-ID.
class FakeCompiler final : public OperationCompiler {
public:
    void compile(const Operation& operation, HttpRequest& request) override {
        request.line = operation.requestLine();
        request.headers[Header::Accept] = u"application/atom+xml,application/xml";
        request.headers[Header::ContentId] = appendInt(u"", operation.id);
    }
};

// Bodies the fake parser understands:
//   "entity:<identity>"       an entry: the registered entity of the expected class
//   "text:<literal>"          a free primitive of the expected class
//   "error:<message>|<code>"  an error document
//   "garbage"                 unreadable: raises "Invalid xml"
class FakeParser final : public ResponseParser {
public:
    void bindContext(ObjectContext* context) override { context_ = context; }
    using ResponseParser::parse;
    bool parse(const HttpResponse& response, ODataObject*& value, const ObjectClass* expected,
               const ReadOptions&) override {
        const std::u16string& body = response.body;
        if (body == u"garbage") throw Exception(Message::InvalidXml);
        if (body.rfind(u"entity:", 0) == 0) {
            value = context_->findOrCreateObject(expected, body.substr(7));
            return true;
        }
        if (body.rfind(u"text:", 0) == 0) {
            value = ODataObject::create(expected);
            value->setText(body.substr(5));
            return true;
        }
        // Any other body, an empty one included, yields no value and leaves the caller's pointer
        // untouched.
        return false;
    }
    bool parseError(const HttpResponse& response, Exception& error) override {
        const std::u16string& body = response.body;
        if (body == u"garbage") throw Exception(Message::InvalidXml);
        if (body.rfind(u"error:", 0) != 0) return false;
        // The first bar ends the message, so a message cannot contain one. In "error:Not found|42"
        // the bar is at 15, giving the nine characters "Not found" and the code text "42"; without
        // a bar the whole rest is the message and the code is 0.
        size_t bar = body.find(u'|');
        error.message =
            body.substr(6, bar == std::u16string::npos ? std::u16string::npos : bar - 6);
        error.stacktrace = u"at the service";
        error.code = bar == std::u16string::npos ? 0 : leadingInt(body.substr(bar + 1));
        return true;
    }

private:
    ObjectContext* context_ = nullptr;
};

class FakeMetaParser final : public MetaParser {
public:
    explicit FakeMetaParser(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    bool parse(const std::u16string& text, SchemaTables& tables) override {
        // A document component failure, which the reader lets pass.
        if (text == u"component failure") throw ComError{HResult::Pointer};
        if (text != u"metadata") throw Exception(Message::InvalidXml);
        auto schema = std::make_unique<TestSchema>();
        schema->function(u"GetTotal", u"GET", primitiveClass(u"Edm.Int32"),
                         {{u"year", u"Edm.Int32"}, {u"name", u"Edm.String"}});
        schema->function(u"Discount", u"POST", primitiveClass(u"Edm.Double"),
                         {{u"percent", u"Edm.Int32"}}, schema->product);
        // What a real reader does on a second read: the new records replace the old ones in
        // the maps; the old ones stay owned.
        schema->moveInto(tables);
        // Taken before the move below, which empties the local pointer. The schema itself stays at
        // the same address, even when the vector grows.
        script_->schema = schema.get();
        script_->schemas.push_back(std::move(schema));
        return true;
    }

private:
    std::shared_ptr<Script> script_;
};

// Counts each component it makes, so a test can tell whether the context built one again. The form
// and settings in the script are those of the latest request manager.
class FakeFactory final : public ComponentFactory {
public:
    explicit FakeFactory(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::unique_ptr<RequestManager> makeRequestManager(
        BatchUriForm form, const ConnectionSettings& settings) override {
        ++script_->requestManagers;
        script_->form = form;
        script_->settings = settings;
        return std::make_unique<FakeRequestManager>(script_);
    }
    std::unique_ptr<ResponseParser> makeResponseParser() override {
        ++script_->parsers;
        return std::make_unique<FakeParser>();
    }
    std::unique_ptr<OperationCompiler> makeOperationCompiler() override {
        ++script_->compilers;
        return std::make_unique<FakeCompiler>();
    }
    std::unique_ptr<MetaParser> makeMetaParser() override {
        ++script_->metaParsers;
        return std::make_unique<FakeMetaParser>(script_);
    }

private:
    std::shared_ptr<Script> script_;
};

// A context on fakes, initialised against "http://fake/svc".
struct FakeService {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Must stay declared after the script: members are initialised in order, and the factory
    // copies the script pointer here.
    std::unique_ptr<ObjectContext> context =
        std::make_unique<ObjectContext>(std::make_unique<FakeFactory>(script));

    void init() {
        context->setEnv(EnvKey::ServiceUrl, u"http://fake/svc");
        context->init();
    }
    // Usable only after a metadata read has succeeded; until then the pointer behind it is null.
    TestSchema& schema() { return *script->schema; }
    // entity: a registered product, read whole unless told otherwise.
    ODataObject* product(const std::u16string& key, bool whole = true) {
        // The identity is the default service URL of the script plus the key, while the edit link
        // is the key alone. The root is written out here, so a test that changes serviceUrl does
        // not change these identities.
        ODataObject* p =
            context->findOrCreateObject(schema().product, u"http://fake:80/svc/" + key);
        p->setEditLink(key);
        if (whole) {
            for (const auto& name : p->propertyNames()) p->resetProperty(name);
        }
        return p;
    }
    // The request lines of the operations still pending, in the order the context lists them, as
    // plain text that a test can compare directly.
    std::vector<std::u16string> pendingLines() const {
        std::vector<std::u16string> lines;
        for (const Operation* op : context->pendingOperations()) lines.push_back(op->requestLine());
        return lines;
    }
};

}  // namespace OData::testing
