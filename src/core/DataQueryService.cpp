#include "core/DataQueryService.h"

#include <algorithm>

#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "model/Exception.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {

namespace {

const std::u16string Blank = u" ";
const std::u16string Comma = u",";
const std::u16string Ampersand = u"&";

std::u16string trimBlanks(std::u16string_view text) {
    return stripTrailing(stripLeading(text, Blank), Blank);
}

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

DataQueryService::DataQueryService(std::u16string entitySet, ObjectContext* context)
    : entitySet_(std::move(entitySet)), context_(context) {}

DataQueryService& DataQueryService::orderBy(std::u16string_view expression) {
    return addOption(QueryOption::OrderBy, expression);
}

DataQueryService& DataQueryService::select(std::u16string_view expression) {
    return addOption(QueryOption::Select, expression);
}

DataQueryService& DataQueryService::top(int32_t count) {
    return addOption(QueryOption::Top, appendInt(u"", count));
}

DataQueryService& DataQueryService::skip(int32_t count) {
    return addOption(QueryOption::Skip, appendInt(u"", count));
}

DataQueryService& DataQueryService::filter(std::u16string_view expression) {
    return addOption(QueryOption::Filter, expression);
}

DataQueryService& DataQueryService::addOption(std::u16string_view name, std::u16string_view value) {
    std::u16string key = trimBlanks(name);
    std::u16string text = trimBlanks(value);
    if (key.empty() || text.empty()) return *this;
    if (key == QueryOption::OrderBy) {
        if (std::find(orderKeys_.begin(), orderKeys_.end(), text) == orderKeys_.end()) {
            orderKeys_.push_back(std::move(text));
        }
    } else if (key == QueryOption::Select) {
        selectKeys_.insert(std::move(text));
    } else if (isSingleValued(key)) {
        options_[key] = std::move(text);
    }
    // "$expand" and every other name are ignored: the reader has no place for inlined entries.
    return *this;
}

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
    return stripTrailing(query, Ampersand);
}

void DataQueryService::clearOptions() {
    options_.clear();
    orderKeys_.clear();
    selectKeys_.clear();
}

std::u16string DataQueryService::requestPath() const {
    std::u16string query = queryString();
    if (query.empty()) return entitySet_;
    return entitySet_ + u"?" + query;
}

OObject DataQueryService::execute() {
    const std::u16string entityType = context_->entityTypeOf(entitySet_);
    Operation read(nullptr, OperationType::Read, requestPath(), nullptr);
    // The options belong to this query: the next one of the set, through any wrapper, starts
    // empty, also when this one fails.
    clearOptions();
    read.resultClass = context_->classByName(collectionName(entityType));

    Exception error;
    context_->executeOperations({&read}, error);
    if (!error.message.empty()) throw error;

    // The handle takes the result over; the operation must not release it as well.
    ODataObject* result = read.result;
    read.result = nullptr;
    return OObject(result);
}

}  // namespace OData
