#include "atom/AtomCompiler.h"

#include "atom/AtomWire.h"
#include "core/Operation.h"
#include "model/EdmTypes.h"
#include "model/Namespaces.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {

namespace {

using AtomWire::Declaration;

std::u16string quoted(std::u16string_view text) {
    std::u16string result(1, u'"');
    result.append(text);
    result.push_back(u'"');
    return result;
}

void appendProperties(std::u16string& out, const ODataObject& value, EntryProperties which);

// A primitive is written from its stored literal: the reading form normalises date-times and
// would move the instant or drop fractions.
void appendContent(std::u16string& out, const ODataObject& value);

void appendItems(std::u16string& out, const ODataObject& collection) {
    if (!collection.objectClass()->isCollection()) return;
    for (int32_t i = 0, n = collection.size(); i < n; ++i) {
        const ODataObject* item = collection.get(i);
        out.append(u"<element>");
        if (item) {
            if (item->objectClass()->inEdmNamespace()) {
                out.append(xmlEscape(item->literal()));
            } else {
                appendProperties(out, *item, EntryProperties::All);
            }
        }
        out.append(u"</element>");
    }
}

void appendContent(std::u16string& out, const ODataObject& value) {
    const ObjectClass* c = value.objectClass();
    if (c->isCollection()) {
        appendItems(out, value);
    } else if (c->inEdmNamespace()) {
        out.append(xmlEscape(value.literal()));
    } else if (!c->isEntity()) {
        appendProperties(out, value, EntryProperties::All);
    }
}

// An empty text is a value for Edm.String; for every other type it has no valid literal and
// goes as null, as does an empty collection.
bool writtenAsNull(const ODataObject* value) {
    if (!value) return true;
    if (value->objectClass()->fullName() == EdmType::String) return false;
    return value->size() == 0;
}

// Properties come out in descending name order; navigation properties never appear.
void appendProperties(std::u16string& out, const ODataObject& value, EntryProperties which) {
    const ObjectClass* c = value.objectClass();
    const std::vector<std::u16string>& names = c->fieldNames();
    for (size_t i = names.size(); i-- > 0;) {
        const ObjectField* field = c->fieldAt(i);
        if (!field || field->isNavigation()) continue;
        const std::u16string& name = names[i];
        if (which == EntryProperties::Present && !value.isPresent(name)) continue;
        if (which == EntryProperties::Changed && !value.isChanged(name)) continue;
        const ODataObject* slot = value.slot(name);
        out.append(u"\n<d:").append(name).append(u" m:type=").append(quoted(field->typeName()));
        out.push_back(u' ');
        if (writtenAsNull(slot)) {
            out.append(u" m:null=\"true\"/>");
            continue;
        }
        out.push_back(u'>');
        appendContent(out, *slot);
        out.append(u"</d:").append(name).push_back(u'>');
    }
}

// A generated identity (empty, or "$" + a number) names nothing on the service.
void appendId(std::u16string& out, const std::u16string& identity) {
    if (identity.empty() || identity[0] == u'$') {
        out.append(u"<id/>");
        return;
    }
    out.append(u"<id>").append(xmlEscape(identity)).append(u"</id>");
}

// The link document's <uri> is in the data services namespace, as servers read it (the WCF Data
// Services lineage refuses any other); the metadata namespace there made every link change fail.
std::u16string uriElement(const ODataObject& target) {
    return u"<uri xmlns=" + quoted(Ns::Data) + u">" + xmlEscape(target.identity()) + u"</uri>";
}

// A link element binds a navigation property of a new entity as the service creates it; the
// target is named by its identity, or by "$n" when it is created earlier in the same change set.
void appendBindings(std::u16string& out, const ODataObject& value,
                    const AtomCompiler::Bindings& bindings) {
    for (const auto& [navigation, target] : bindings) {
        const ObjectField* field = value.objectClass()->field(navigation);
        bool toMany = field && field->typeName().starts_with(CollectionPrefix);
        out.append(u"\n<link rel=").append(quoted(Ns::Data + u"/related/" + navigation));
        out.append(u" type=").append(
            quoted(toMany ? AtomWire::FeedContentType : AtomWire::EntryContentType));
        out.append(u" title=").append(quoted(navigation));
        out.append(u" href=").append(quoted(xmlEscape(target->identity()))).append(u" />");
    }
}

const ODataObject* firstArgumentValue(const Operation& operation) {
    const auto* first = operation.firstArgument();
    return first ? first->second : nullptr;
}

// A call needs a body only when an argument cannot be written into the request line: a
// collection or a complex value.
bool needsParameterDocument(const Operation& operation) {
    if (!operation.method) return false;
    for (const auto& [name, value] : operation.arguments) {
        const ObjectClass* declared = operation.method->parameterType(name);
        if (!declared) continue;
        if (declared->isCollection()) return true;
        if (!declared->isEntity() && !declared->inEdmNamespace()) return true;
    }
    return false;
}

std::u16string parameterDocument(const Operation& operation) {
    std::u16string out = Declaration + u"\n";
    out.append(u"<parameters  xmlns:d=").append(quoted(Ns::Data));
    out.append(u" xmlns:m=").append(quoted(Ns::Metadata));
    out.append(u" xmlns=").append(quoted(Ns::Atom)).append(u">\n");
    for (const auto& [name, value] : operation.arguments) {
        // An argument of a type the schema has no class for is left out: its form is unknown.
        if (!operation.method->parameterType(name)) continue;
        out.append(u"<param name=").append(quoted(name));
        if (!value) {
            out.append(u" null=\"true\">");
        } else {
            out.push_back(u'>');
            appendContent(out, *value);
        }
        out.append(u"</param>");
    }
    out.append(u"</parameters>\n");
    return out;
}

}  // namespace

std::u16string AtomCompiler::entryDocument(const ODataObject& value, EntryProperties which,
                                           const Bindings& bindings) {
    std::u16string out = u"<entry xmlns:d=" + quoted(Ns::Data) + u" xmlns:m=" +
                         quoted(Ns::Metadata) + u" xmlns=" + quoted(Ns::Atom) +
                         u">\n<title />\n<author><name /></author>\n<updated>";
    out.append(currentTimeText()).append(u"</updated>\n");
    appendId(out, value.identity());
    appendBindings(out, value, bindings);
    out.append(u"\n<content type=\"application/xml\"><m:properties>");
    appendProperties(out, value, which);
    out.append(u"\n</m:properties></content></entry>");
    return out;
}

std::u16string AtomCompiler::linkDocument(const ODataObject* target) {
    if (!target) return {};
    if (!target->objectClass()->isCollection()) return uriElement(*target);
    std::u16string out = u"<links xmlns=" + quoted(Ns::Data) + u">";
    for (int32_t i = 0, n = target->size(); i < n; ++i) {
        if (const ODataObject* item = target->get(i)) out.append(uriElement(*item));
    }
    out.append(u"</links>");
    return out;
}

void AtomCompiler::compile(const Operation& operation, HttpRequest& request) {
    request.line = operation.requestLine();
    request.headers[Header::Accept] = AtomWire::AcceptValue;
    request.headers[Header::ContentId] = appendInt(std::u16string(), operation.id);

    std::u16string payload;
    switch (operation.type) {
        case OperationType::Create:
        case OperationType::Update:
            if (const ODataObject* value = firstArgumentValue(operation)) {
                // A MERGE (the request line says so) carries only what was read or set, so
                // unread properties are not wiped; a creation carries only what the host set,
                // so that server defaults and keys the server assigns are not sent as null.
                // With $UPDATE_METHOD=MERGE only what the host changed goes.
                EntryProperties which = EntryProperties::All;
                if (operation.type == OperationType::Create || operation.isMerge()) {
                    which = EntryProperties::Present;
                }
                if (operation.mergesChangesOnly()) which = EntryProperties::Changed;
                payload = Declaration + entryDocument(*value, which, operation.bindings) + u"\n";
                request.headers[Header::ContentType] = AtomWire::EntryContentType;
            }
            break;
        case OperationType::Delete:
            request.headers[Header::IfMatch] = AtomWire::IfMatchAny;
            break;
        case OperationType::AddLink:
        case OperationType::SetLink:
            // A null target has no document; an XML declaration alone is no payload.
            if (const ODataObject* target = firstArgumentValue(operation)) {
                payload = Declaration + u"\n" + linkDocument(target) + u"\n";
                request.headers[Header::ContentType] = AtomWire::XmlContentType;
            }
            break;
        case OperationType::CallFunction:
            if (needsParameterDocument(operation)) {
                payload = parameterDocument(operation);
                request.headers[Header::ContentType] = AtomWire::XmlContentType;
            } else if (operation.method && operation.method->httpMethod() != u"GET") {
                // A POST call without a document still names its (empty) content: the CAP V2
                // adapter carries the parameters of the query string only then, and without
                // them its action handler fails and takes the whole server down.
                request.headers[Header::ContentType] = AtomWire::XmlContentType;
                request.headers[Header::ContentLength] = u"0";
            }
            break;
        default:
            break;
    }
    if (payload.empty()) return;
    request.headers[Header::ContentLength] =
        appendInt(std::u16string(), static_cast<int32_t>(toUtf8(payload).size()));
    request.body = std::move(payload);
}

std::unique_ptr<OperationCompiler> makeOperationCompiler() {
    return std::make_unique<AtomCompiler>();
}

}  // namespace OData
