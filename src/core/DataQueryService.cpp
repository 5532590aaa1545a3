/*
 * Builds and sends the reads of one entity set. Chained calls collect query options, which become
 * an escaped query string that goes to the context inside a read operation or to a page reader.
 * Options last for a single query: a read takes its path and read options first and then clears
 * them, because the cleared state can no longer describe the request. Failures reported by the
 * service, and a count answer that is not a number, are thrown as Exception.
 */
#include "core/DataQueryService.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "model/EdmTypes.h"
#include "model/Exception.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {

namespace {

const std::u16string Blank = u" ";
const std::u16string Comma = u",";
const std::u16string Ampersand = u"&";

// These options hold one value, so setting one again replaces the earlier value. A name that is
// neither listed here nor one of the three list options is dropped by addOption.
bool isSingleValued(const std::u16string& name) {
    return name == QueryOption::Filter || name == QueryOption::InlineCount ||
           name == QueryOption::SkipToken || name == QueryOption::Skip || name == QueryOption::Top;
}

// appendList writes one multi-valued option: the expressions, each followed by a comma, with the
// trailing commas removed, escaped as one value.
void appendList(std::u16string& query, const std::u16string& name, std::u16string list) {
    list = stripTrailing(list, Comma);
    query += urlEscape(name);
    query += u"=";
    query += urlEscape(list);
    query += Ampersand;
}

}  // namespace

// The context is kept as a plain pointer and used by each read, so it must outlive this object.
DataQueryService::DataQueryService(std::u16string entitySet, ObjectContext* context)
    : entitySet_(std::move(entitySet)), context_(context) {}

DataQueryService& DataQueryService::orderBy(std::u16string_view expression) {
    return addOption(QueryOption::OrderBy, expression);
}

DataQueryService& DataQueryService::select(std::u16string_view expression) {
    return addOption(QueryOption::Select, expression);
}

// The number is stored as text through addOption, so a second call replaces the first: top(5) then
// top(10) asks for 10.
DataQueryService& DataQueryService::top(int32_t count) {
    return addOption(QueryOption::Top, appendInt(u"", count));
}

DataQueryService& DataQueryService::skip(int32_t count) {
    return addOption(QueryOption::Skip, appendInt(u"", count));
}

DataQueryService& DataQueryService::filter(std::u16string_view expression) {
    return addOption(QueryOption::Filter, expression);
}

// Name and value are trimmed before the test for empty, so a value of spaces alone adds nothing.
// Ignored input raises no error; the chain just continues.
DataQueryService& DataQueryService::addOption(std::u16string_view name, std::u16string_view value) {
    std::u16string key(trimSpaces(name));
    std::u16string text(trimSpaces(value));
    if (key.empty() || text.empty()) return *this;
    if (key == QueryOption::OrderBy) {
        // Sort order depends on the sequence of the keys, so they stay in call order and a repeat
        // is skipped: A, B, A gives A, B.
        if (std::find(orderKeys_.begin(), orderKeys_.end(), text) == orderKeys_.end()) {
            orderKeys_.push_back(std::move(text));
        }
    } else if (key == QueryOption::Select) {
        selectKeys_.insert(std::move(text));
    } else if (key == QueryOption::Expand) {
        if (std::find(expandPaths_.begin(), expandPaths_.end(), text) == expandPaths_.end()) {
            expandPaths_.push_back(std::move(text));
        }
    } else if (isSingleValued(key)) {
        options_[key] = std::move(text);
    }
    return *this;
}

DataQueryService& DataQueryService::expand(std::u16string_view path) {
    return addOption(QueryOption::Expand, path);
}

DataQueryService& DataQueryService::inlineCount() {
    return addOption(QueryOption::InlineCount, u"allpages");
}

DataQueryService& DataQueryService::noTracking() {
    tracking_ = false;
    return *this;
}

// Reflects the options as they stand now, so callers must take it before clearOptions, which would
// turn expand off and tracking back on.
ReadOptions DataQueryService::readOptions() const {
    return ReadOptions{.expand = !expandPaths_.empty(), .tracking = tracking_};
}

// Each option is written with an ampersand after it and the last one is stripped at the end:
// a=1&b=2& becomes a=1&b=2. With no options the result is empty, which requestPath relies on to
// leave out the question mark.
std::u16string DataQueryService::queryString() const {
    std::u16string query;
    for (const auto& [name, value] : options_) {
        query += urlEscape(name);
        query += u"=";
        query += urlEscape(value);
        query += Ampersand;
    }
    if (!orderKeys_.empty()) {
        std::u16string list;
        for (const auto& key : orderKeys_) list += key + Comma;
        appendList(query, QueryOption::OrderBy, std::move(list));
    }
    if (!selectKeys_.empty()) {
        std::u16string list;
        for (const auto& key : selectKeys_) list += key + Comma;
        appendList(query, QueryOption::Select, std::move(list));
    }
    appendExpand(query);
    return stripTrailing(query, Ampersand);
}

void DataQueryService::clearOptions() {
    options_.clear();
    orderKeys_.clear();
    selectKeys_.clear();
    expandPaths_.clear();
    // Tracking is on by default, so noTracking holds for one query only.
    tracking_ = true;
}

std::u16string DataQueryService::requestPath() const {
    std::u16string query = queryString();
    if (query.empty()) return entitySet_;
    return entitySet_ + u"?" + query;
}

void DataQueryService::appendExpand(std::u16string& query) const {
    if (expandPaths_.empty()) return;
    std::u16string list;
    for (const auto& path : expandPaths_) list += path + Comma;
    appendList(query, QueryOption::Expand, std::move(list));
}

OObject DataQueryService::execute() {
    const std::u16string entityType = context_->entityTypeOf(entitySet_);
    Operation read(nullptr, OperationType::Read, requestPath(), nullptr);
    // The options belong to this query: the next one of the set, through any wrapper, starts
    // empty, also when this one fails.
    read.readOptions = readOptions();
    clearOptions();
    // A set read answers with a collection, so the expected class is the collection of the entity
    // type; readByKey expects the bare entity type.
    read.resultClass = context_->classByName(collectionName(entityType));

    Exception error;
    context_->executeOperations({&read}, error);
    if (!error.message.empty()) throw error;

    // The handle takes the result over; the operation must not release it as well.
    ODataObject* result = read.result;
    read.result = nullptr;
    return OObject(result);
}

namespace {

// readOne sends one read alone and hands its result over; the service's error is raised,
// except a 404 when `notFoundIsNothing`.
ODataObject* readOne(ObjectContext& context, Operation& read, bool notFoundIsNothing) {
    Exception error;
    context.executeOperations({&read}, error);
    ODataObject* result = read.result;
    read.result = nullptr;
    // Success is judged by the empty message, not by the status.
    if (error.message.empty()) return result;
    // A failed read may still carry a result. A free one has no other owner and is deleted here; a
    // registered one stays with the context.
    if (result && result->isFree()) delete result;
    if (notFoundIsNothing && error.httpStatus == 404) return nullptr;
    throw error;
}

}  // namespace

// Only the filter is carried into the count; paging, order, select and expand are left out but
// cleared all the same.
int64_t DataQueryService::count() {
    std::u16string path = entitySet_ + u"/$count";
    if (auto filter = options_.find(QueryOption::Filter); filter != options_.end()) {
        path += u"?" + urlEscape(QueryOption::Filter) + u"=" + urlEscape(filter->second);
    }
    clearOptions();
    Operation read(nullptr, OperationType::Read, path, nullptr);
    read.resultClass = primitiveClass(EdmType::Int64);
    ODataObject* result = readOne(*context_, read, false);
    // A count answered as XML is read into a value the context registers and owns; only a
    // free one (the plain-text answer) is this read's to delete.
    std::unique_ptr<ODataObject> owned(result && result->isFree() ? result : nullptr);
    std::u16string text = result ? result->literal() : std::u16string();
    // The answer is the number alone; anything else is no count.
    std::string digits = toUtf8(text);
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) digits.pop_back();
    // The whole text must be consumed: "42" passes, while "42x", an empty answer, a negative
    // number or one too large for 64 bits is refused.
    int64_t count = -1;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (failure != std::errc() || end != digits.data() + digits.size() || count < 0) {
        // A document in place of the number (a feed) is named by its start, not quoted whole.
        constexpr size_t Shown = 64;
        if (text.size() > Shown) text = text.substr(0, Shown) + u"\u2026";
        throw Exception(u"the service's answer to " + path + u" is no count: " + text);
    }
    return count;
}

// The predicate is appended to the set name unchanged, so it must arrive complete and already
// escaped. A 404 yields a handle around null instead of an exception.
OObject DataQueryService::readByKey(const std::u16string& predicate) {
    std::u16string path = entitySet_ + predicate;
    // A single entity takes no filter, order or paging; expand and select still apply.
    std::u16string query;
    if (!selectKeys_.empty()) {
        std::u16string list;
        for (const auto& key : selectKeys_) list += key + Comma;
        appendList(query, QueryOption::Select, std::move(list));
    }
    appendExpand(query);
    query = stripTrailing(query, Ampersand);
    if (!query.empty()) path += u"?" + query;
    Operation read(nullptr, OperationType::Read, path, nullptr);
    read.resultClass = context_->classByName(context_->entityTypeOf(entitySet_));
    read.readOptions = readOptions();
    clearOptions();
    return OObject(readOne(*context_, read, true));
}

// Nothing is sent here. The reader receives its own path and read options before the clear, so
// later options set on this object do not reach it.
std::unique_ptr<PageReader> DataQueryService::pages(uint32_t maxPages) {
    const ObjectClass* resultClass =
        context_->classByName(collectionName(context_->entityTypeOf(entitySet_)));
    auto reader =
        std::make_unique<PageReader>(context_, requestPath(), resultClass, readOptions(), maxPages);
    clearOptions();
    return reader;
}

}  // namespace OData
