// corpus_dump writes what the library makes of every corpus file as canonical text: each feed and
// entry of the Atom corpus table read against the metadata of its service, and each metadata
// document's tables. The text depends only on what was read, never on the platform, so the dumps
// of two builds (libxml2 on Linux, MSXML and XmlLite on Windows) must be identical byte for byte.
//
// Usage: corpus_dump CORPUS_DIR OUTPUT_FILE. Exit 2 when the corpus is absent.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "AtomCorpusRows.h"
#include "AtomTestSupport.h"
#include "atom/AtomParser.h"
#include "core/MetaParser.h"
#include "model/Exception.h"
#include "model/ODataObject.h"
#include "xml/XmlDocument.h"

namespace OData {
namespace {

namespace fs = std::filesystem;
using Testing::u8;

// escaped: the text between quotes, with the characters that would break a line escaped.
std::string escaped(std::u16string_view text) {
    std::string out = "\"";
    for (char c : toUtf8(text)) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

const char* kindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::Collection:
            return "collection";
        case ValueKind::Primitive:
            return "primitive";
        case ValueKind::Entity:
            return "entity";
        case ValueKind::Complex:
            return "complex";
    }
    return "?";
}

// isGenerated: the identity is one the context made up (a new GUID), which no document holds
// and which differs from run to run.
bool isGenerated(std::u16string_view identity, std::string_view document) {
    static constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (identity.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char16_t c = identity[i];
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (shape[i] == '-' ? c != u'-' : !hex) return false;
    }
    return document.find(toUtf8(identity)) == std::string_view::npos;
}

class Dumper {
public:
    explicit Dumper(std::ostream& out, std::string_view document = {})
        : out_(out), document_(document) {}

    // value writes one value and everything below it; an entity met again (an inline entry
    // pointing back) is named, not written twice.
    void value(const ODataObject* v, int depth) {
        const std::string pad(static_cast<size_t>(depth) * 2, ' ');
        if (!v) {
            out_ << "null\n";
            return;
        }
        out_ << kindName(v->kind()) << " " << u8(v->objectClass()->fullName());
        if (v->kind() == ValueKind::Primitive || v->hasText())
            out_ << " = " << escaped(v->literal());
        if (isGenerated(v->identity(), document_)) {
            out_ << " id=(generated)";
        } else if (!v->identity().empty()) {
            out_ << " id=" << escaped(v->identity());
        }
        if (!v->editLink().empty()) out_ << " edit=" << escaped(v->editLink());
        out_ << "\n";
        if (v->kind() == ValueKind::Entity && !seen_.insert(v).second) {
            out_ << pad << "  (seen above)\n";
            return;
        }
        for (const auto& [name, href] : v->links())
            out_ << pad << "  link " << escaped(name) << " -> " << escaped(href) << "\n";
        if (v->kind() == ValueKind::Collection) {
            if (v->inlineCount() >= 0) out_ << pad << "  count " << v->inlineCount() << "\n";
            for (int32_t i = 0; i < v->size(); ++i) {
                out_ << pad << "  [" << i << "] ";
                value(v->get(i), depth + 1);
            }
            return;
        }
        if (v->kind() == ValueKind::Primitive) return;
        for (const std::u16string& name : v->propertyNames()) {
            out_ << pad << "  " << u8(name) << (v->isPresent(name) ? "" : " (absent)") << ": ";
            value(v->slot(name), depth + 1);
        }
    }

    void tables(const SchemaTables& tables) {
        for (const auto& [name, c] : tables.classes) {
            if (!c || c->isPrimitive()) continue;
            out_ << "class " << u8(name) << (c->isEntity() ? " entity" : "")
                 << (c->isCollection() ? " collection" : "");
            if (!c->entitySet().empty()) out_ << " set=" << escaped(c->entitySet());
            for (const std::u16string& key : c->keyNames()) out_ << " key=" << u8(key);
            if (c->elementType()) out_ << " of=" << u8(c->elementType()->fullName());
            out_ << "\n";
            for (const std::u16string& field : c->fieldNames()) {
                const ObjectField* f = c->field(field);
                out_ << "  field " << u8(field) << " : " << u8(f->typeName());
                if (f->isNavigation()) out_ << " via " << u8(f->association()->fullName());
                for (const auto& [attribute, text] : f->attributeTable())
                    out_ << " " << u8(std::u16string(attribute)) << "=" << escaped(text);
                out_ << "\n";
            }
            for (const auto& [method, m] : c->methods()) function("  method ", *m);
        }
        for (const auto& [name, m] : tables.functions) function("function ", *m);
    }

private:
    void function(const char* what, const ObjectMethod& m) {
        out_ << what << u8(m.name()) << " " << u8(m.httpMethod())
             << (m.returnType() ? " returns " + u8(m.returnType()->fullName()) : "")
             << (m.unbound() ? " unbound" : "") << (m.sideEffecting() ? " side-effecting" : "")
             << "\n";
        for (const auto& [parameter, type] : m.parameterTypeNames)
            out_ << "    parameter " << u8(parameter) << " : " << u8(type) << "\n";
    }

    std::ostream& out_;
    std::string_view document_;
    std::set<const ODataObject*> seen_;
};

// entityClass: the row's type, else the term of the document's first category, found by full
// name or by name alone; a class without properties when the metadata has none.
const ObjectClass* entityClass(ObjectContext& context, Testing::Schema& schema,
                               std::u16string type) {
    if (const ObjectClass* c = context.classByName(type)) return c;
    for (const auto& [name, c] : context.schema().classes) {
        if (c && c->isEntity() && !c->isCollection() && c->name() == type) return c;
    }
    return schema.entity(type.empty() ? u"Corpus.Unknown" : type, {});
}

void dumpAtom(std::ostream& out, const fs::path& corpus) {
    static const Xml::XPath Term(u"//default:category/@term");
    for (const Testing::AtomCorpusRow& row : Testing::AtomCorpusRows) {
        out << "== atom/" << row.file << "\n";
        ObjectContext context;
        Testing::Schema schema(context);
        if (*row.metadata) {
            try {
                Testing::loadMetadata(context, corpus / "metadata" / row.metadata);
            } catch (const Exception& e) {
                out << "metadata refused: " << u8(e.message) << "\n";
            }
        }
        const std::string bytes = Testing::readBytes(corpus / "atom" / row.file);
        // The document itself, through the platform's document service, says whether it is a
        // feed and of what type.
        std::u16string type = fromUtf8(row.type);
        bool isFeed = false;
        try {
            Xml::XmlDocument doc = Xml::loadAtomDocumentUtf8(bytes);
            isFeed = doc.root().localName() == u"feed";
            if (type.empty()) type = doc.selectFirst(Term).text();
        } catch (const Exception& e) {
            out << "document refused: " << u8(e.message) << "\n";
        }
        const ObjectClass* c = entityClass(context, schema, type);
        const ObjectClass* expected =
            isFeed ? context.classByName(collectionName(c->fullName())) : c;
        AtomParser parser;
        parser.bindContext(&context);
        ODataObject* value = nullptr;
        try {
            parser.parse(Testing::rawResponse(bytes), value, expected);
        } catch (const Exception& e) {
            out << "refused: " << u8(e.message) << "\n";
            continue;
        } catch (const ComError& e) {
            // A required node is missing: the API turns this into its error later.
            out << "refused: failed call " << e.hresult << "\n";
            continue;
        }
        Dumper(out, bytes).value(value, 0);
    }
}

void dumpMetadata(std::ostream& out, const fs::path& corpus) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus / "metadata"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        out << "== metadata/" << file.filename().string() << "\n";
        SchemaTables tables;
        try {
            std::unique_ptr<MetaParser> parser = makeMetaParser();
            std::string bytes = Testing::readBytes(file);
            if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
            parser->parse(fromUtf8(bytes), tables);
        } catch (const Exception& e) {
            out << "refused: " << u8(e.message) << "\n";
            continue;
        } catch (const ComError& e) {
            out << "refused: failed call " << e.hresult << "\n";
            continue;
        }
        Dumper(out).tables(tables);
    }
}

}  // namespace
}  // namespace OData

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: corpus_dump CORPUS_DIR OUTPUT_FILE\n";
        return 1;
    }
    const std::filesystem::path corpus(argv[1]);
    if (!std::filesystem::is_directory(corpus / "atom") ||
        !std::filesystem::is_directory(corpus / "metadata")) {
        std::cerr << "corpus_dump: no corpus under " << corpus.string() << "\n";
        return 2;
    }
    // A binary file: the dump is the same bytes on every platform, line ends included.
    std::ofstream out(argv[2], std::ios::binary);
    OData::dumpAtom(out, corpus);
    OData::dumpMetadata(out, corpus);
    out.close();
    return out ? 0 : 1;
}
