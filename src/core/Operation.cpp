#include "core/Operation.h"

#include "core/FunctionCall.h"
#include "core/ObjectContext.h"
#include "model/EdmTypes.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {

namespace {

namespace Method {
inline const std::u16string Get = u"GET";
inline const std::u16string Post = u"POST";
inline const std::u16string Put = u"PUT";
inline const std::u16string Merge = u"MERGE";
inline const std::u16string Delete = u"DELETE";
}  // namespace Method

inline const std::u16string LinksSegment = u"/$links/";

// Content-IDs must differ within one batch, so they come from a counter that never goes back;
// the live count is kept apart for whoever wants to know how many operations exist.
std::atomic<int32_t> nextId{0};
std::atomic<int32_t> liveOperations{0};

std::u16string joinLine(const std::u16string& method, std::u16string_view target) {
    std::u16string line = method;
    line.push_back(u' ');
    line.append(target);
    return line;
}

}  // namespace

std::u16string keyPredicate(std::u16string_view editLink) {
    if (editLink.empty() || editLink.back() != u')') return {};
    int depth = 0;
    bool quoted = false;
    for (size_t i = editLink.size(); i-- > 0;) {
        char16_t c = editLink[i];
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (c == u')') ++depth;
        if (c == u'(' && --depth == 0) return std::u16string(editLink.substr(i));
        if (c == u'/') break;
    }
    return {};
}

Operation::Operation(const ObjectMethod* method_, OperationType type_, std::u16string path_,
                     ObjectContext* context_)
    : resultClass(method_ ? method_->returnType() : nullptr),
      context(context_),
      method(method_),
      type(type_),
      path(std::move(path_)),
      id(nextId.fetch_add(1)) {
    liveOperations.fetch_add(1);
}

Operation::~Operation() {
    liveOperations.fetch_sub(1);
    for (auto& [name, value] : arguments) {
        if (value && value->isFree()) delete value;
    }
}

int32_t Operation::liveCount() {
    return liveOperations.load();
}

bool Operation::mergesChangesOnly() const {
    if (type != OperationType::Update || !context) return false;
    if (equalsIgnoringAsciiCase(context->getEnv(EnvKey::UpdateMethod), Method::Merge)) return true;
    const ODataObject* updated = subject();
    return updated && context->updatesByMerge(updated);
}

bool Operation::isMerge() const {
    if (type != OperationType::Update) return false;
    if (mergesChangesOnly()) return true;
    // An entity of which only some properties were read goes as MERGE of those (and the ones
    // set since): a PUT would send the unread ones as null and wipe them.
    const ODataObject* updated = subject();
    return updated && !updated->isComplete();
}

ODataObject* Operation::subject() const {
    if (type == OperationType::Create || type == OperationType::Delete) return entity;
    if (type != OperationType::Update) return nullptr;
    const auto* first = firstArgument();
    return first ? first->second : nullptr;
}

std::u16string Operation::reference() const {
    return appendInt(u"$", id);
}

const std::pair<const std::u16string, ODataObject*>* Operation::firstArgument() const {
    return arguments.empty() ? nullptr : &*arguments.begin();
}

std::u16string Operation::requestLine() const {
    const auto* first = firstArgument();
    switch (type) {
        case OperationType::Create:
            return joinLine(Method::Post, path);
        case OperationType::Read:
        case OperationType::ReadValue:
            return joinLine(Method::Get, path);
        case OperationType::Delete:
            return joinLine(Method::Delete, path);
        case OperationType::Update:
            return joinLine(isMerge() ? Method::Merge : Method::Put, path);
        case OperationType::AddLink:
        case OperationType::SetLink: {
            std::u16string target = path + LinksSegment + (first ? first->first : u"");
            return joinLine(type == OperationType::AddLink ? Method::Post : Method::Put, target);
        }
        case OperationType::DeleteLink: {
            std::u16string target = path + LinksSegment;
            if (!first) return joinLine(Method::Delete, target);
            target += first->first;
            // A to-many unlink carries the target's edit link; the request names that target by
            // its key predicate so that only this one link goes.
            const ODataObject* value = first->second;
            std::u16string href;
            if (value && value->kind() == ValueKind::Entity) {
                href = value->editLink();
            } else if (value && value->kind() == ValueKind::Primitive) {
                std::u16string text = value->literal();
                if (text != first->first) href = std::move(text);
            }
            target += keyPredicate(href);
            return joinLine(Method::Delete, target);
        }
        case OperationType::CallFunction:
            // Arguments are written by their declared parameter types (FunctionCall.cpp).
            return method ? functionRequestLine(*method, path, arguments) : std::u16string();
    }
    return {};
}

Operation& Operation::addArgument(std::u16string_view name, const ODataObject* value) {
    if (!value) return *this;
    if (method && !method->hasParameter(name)) return *this;
    std::u16string key(name);
    auto found = arguments.find(key);
    if (found != arguments.end() && found->second == value) return *this;
    // Copy before letting go of the old value: the new one may live inside it.
    ODataObject* stored =
        value->isFree() ? ODataObject::clone(value) : const_cast<ODataObject*>(value);
    if (found != arguments.end()) {
        ODataObject* old = found->second;
        found->second = stored;
        if (old && old->isFree()) delete old;
    } else {
        arguments.emplace(std::move(key), stored);
    }
    return *this;
}

bool Operation::isLinkChange() const {
    return type == OperationType::AddLink || type == OperationType::SetLink ||
           type == OperationType::DeleteLink;
}

bool Operation::changesSameLinkAs(const Operation& other) const {
    if (!isLinkChange() || !other.isLinkChange() || path != other.path) return false;
    const auto* mine = firstArgument();
    const auto* theirs = other.firstArgument();
    return mine && theirs && mine->first == theirs->first;
}

bool Operation::isDuplicateOf(const Operation& pending) const {
    const auto* mine = firstArgument();
    const auto* theirs = pending.firstArgument();
    if (!mine || !theirs) return false;
    if (type == OperationType::Update) {
        return (pending.type == OperationType::Create || pending.type == OperationType::Update) &&
               mine->second == theirs->second;
    }
    if (type == OperationType::AddLink || type == OperationType::SetLink) {
        // The navigation property counts too: linking one target as Manager and as Mentor are
        // two changes.
        return (pending.type == OperationType::AddLink || pending.type == OperationType::SetLink) &&
               changesSameLinkAs(pending) && mine->second == theirs->second;
    }
    return false;
}

ODataObject* Operation::executeSingle() {
    if (!context) return result;
    ObjectContext* owner = context;
    Exception error;
    owner->executeOperations({this}, error);
    ODataObject* taken = result;
    // Removing deletes this operation when it is pending; nothing of it may be used after.
    owner->removeOperation(this);
    if (error.code > 0 || !error.message.empty()) {
        if (taken && taken->isFree()) delete taken;
        throw error;
    }
    return taken;
}

}  // namespace OData
