// Helpers shared by the Atom reader and writer tests: hand-built schemas in a real object
// context, responses, and corpus files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Utf16Text.h"
#include "core/MetaParser.h"
#include "core/ObjectContext.h"
#include "model/ObjectClass.h"
#include "model/Text.h"
#include "transport/HttpTypes.h"

namespace OData::Testing {

// AtomNamespaces: the declarations an Atom payload of a test puts on its root element.
inline const std::string AtomNamespaces =
    " xmlns=\"http://www.w3.org/2005/Atom\""
    " xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\""
    " xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\"";

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::filesystem::path sharedDir() {
    return std::filesystem::path(KORVATH_SHARED_DIR);
}
inline std::filesystem::path corpusDir() {
    return sharedDir() / "corpus";
}
inline bool haveCorpus() {
    return std::filesystem::is_directory(corpusDir() / "atom");
}

inline HttpResponse textResponse(std::u16string body, int32_t status = 200) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

inline HttpResponse rawResponse(std::string bytes, int32_t status = 200) {
    HttpResponse r;
    r.status = status;
    r.rawBody = std::move(bytes);
    return r;
}

// The context's tables, filled directly by tests as the metadata reader would fill them.
inline SchemaTables& tablesOf(ObjectContext& context) {
    return const_cast<SchemaTables&>(context.schema());
}

// Schema builds classes the way the metadata reader files them: every registry primitive,
// each type with its collection class, navigation through associations.
class Schema {
public:
    explicit Schema(ObjectContext& context) : tables_(tablesOf(context)) {
        for (const auto& name : primitiveTypeNames()) tables_.classes[name] = primitiveClass(name);
    }

    struct Prop {
        std::u16string name;
        std::u16string type;  // declared type; for navigation the target type
        bool navigation = false;
        bool many = false;
    };

    ObjectClass* entity(const std::u16string& fullName, std::initializer_list<Prop> props) {
        return add(fullName, true, props);
    }
    ObjectClass* complex(const std::u16string& fullName, std::initializer_list<Prop> props) {
        return add(fullName, false, props);
    }
    // The class of "Collection(fullName)".
    const ObjectClass* collectionOf(const std::u16string& fullName) {
        return tables_.classes[collectionName(fullName)];
    }
    void addStream(ObjectClass* c) {
        c->setField(std::make_unique<ObjectField>(StreamField, nullptr,
                                                  std::map<std::u16string, std::u16string>{}));
    }

private:
    ObjectClass* add(const std::u16string& fullName, bool isEntity,
                     std::initializer_list<Prop> props) {
        auto owned = std::make_unique<ObjectClass>(fullName, isEntity, std::u16string(),
                                                   std::vector<std::u16string>(), nullptr);
        ObjectClass* c = owned.get();
        tables_.ownedClasses.push_back(std::move(owned));
        auto coll = std::make_unique<ObjectClass>(
            collectionName(fullName), isEntity, std::u16string(), std::vector<std::u16string>(), c);
        tables_.classes[fullName] = c;
        tables_.classes[coll->fullName()] = coll.get();
        tables_.ownedClasses.push_back(std::move(coll));
        for (const Prop& p : props) {
            if (!p.navigation) {
                c->setField(std::make_unique<ObjectField>(
                    p.name, nullptr, std::map<std::u16string, std::u16string>{{u"Type", p.type}}));
                continue;
            }
            auto assoc = std::make_unique<ObjectAssociation>(u"Test", fullName + u"_" + p.name);
            assoc->roleTypes[u"From"] = fullName;
            assoc->roleTypes[u"To"] = p.type;
            assoc->roleMultiplicities[u"From"] = u"1";
            assoc->roleMultiplicities[u"To"] = p.many ? u"*" : u"0..1";
            c->setField(
                std::make_unique<ObjectField>(p.name, assoc.get(),
                                              std::map<std::u16string, std::u16string>{
                                                  {u"FromRole", u"From"}, {u"ToRole", u"To"}}));
            tables_.associations[assoc->fullName()] = assoc.get();
            tables_.ownedAssociations.push_back(std::move(assoc));
        }
        return c;
    }

    SchemaTables& tables_;
};

// loadMetadata fills a context's tables from a metadata file of the corpus.
inline void loadMetadata(ObjectContext& context, const std::filesystem::path& file) {
    std::string bytes = readBytes(file);
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    std::unique_ptr<MetaParser> parser = makeMetaParser();
    parser->parse(fromUtf8(bytes), tablesOf(context));
}

}  // namespace OData::Testing
