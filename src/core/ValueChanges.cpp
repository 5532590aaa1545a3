#include "core/ValueChanges.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "model/Exception.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {

namespace {

inline const std::u16string UpdateArgument = u"update";

bool isToMany(const ObjectField& field) {
    return std::u16string_view(field.typeName()).starts_with(CollectionPrefix);
}

// The status with which services answer a to-one navigation segment that has no target, where
// they do not answer 204 without a body (the WCF Data Services lineage, the sample service).
constexpr int32_t NoTargetStatus = 404;

void recordUpdate(ODataObject& object) {
    ObjectContext* own = contextOf(object);
    if (object.kind() != ValueKind::Entity || !own) return;
    auto update =
        std::make_unique<Operation>(nullptr, OperationType::Update, object.editLink(), own);
    update->addArgument(UpdateArgument, &object);
    own->addOperation(update.release());
}

// checkChangeable refuses, before anything changes, a change the context could not send
// truthfully: one to an entity whose deletion is recorded (it would follow its own DELETE), or
// to an entity without an address (its id lies outside the service root, and a request to that
// id could reach another host).
void checkChangeable(const ODataObject& object, std::string_view operation) {
    ObjectContext* own = contextOf(object);
    if (object.kind() != ValueKind::Entity || !own) return;
    if (own->isDeleted(&object)) {
        throw std::logic_error("ODataObject::" + std::string(operation) +
                               ": the entity is deleted and takes no more changes");
    }
    if (object.editLink().empty()) {
        throw std::logic_error("ODataObject::" + std::string(operation) +
                               ": the entity has no address on its service (no edit link, and "
                               "its id lies outside the service root), so it cannot be changed");
    }
}

}  // namespace

namespace Changes {

ODataObject* getProperty(ODataObject& object, std::u16string_view name) {
    const ObjectField* field = object.field(name);
    if (!field) return nullptr;
    std::u16string href = object.linkOf(name);
    // A navigation property without a link target has nothing to load; a request for "" would
    // read the service root as if it were the related entity.
    ObjectContext* own = contextOf(object);
    // An expanded navigation property was read with its entity: nothing to load.
    bool expanded = field->isNavigation() && object.isExpanded(name);
    if (field->isNavigation() && own && !href.empty() && !expanded) {
        auto read = std::make_unique<Operation>(nullptr, OperationType::Read, href, own);
        read->resultClass = own->classByName(field->typeName());
        Exception error;
        own->executeOperations({read.get()}, error);
        // A to-one property without a target reads as nothing; every other failure raises.
        bool noTarget = !isToMany(*field) && error.httpStatus == NoTargetStatus;
        if (!error.message.empty() && !noTarget) throw error;
        ODataObject* loaded = noTarget ? nullptr : read->result;
        read->result = nullptr;
        object.placeSlot(name, loaded);
    }
    return object.slot(name);
}

bool setProperty(ODataObject& object, std::u16string_view name, const ODataObject* value) {
    const ObjectField* field = object.field(name);
    if (!field) return false;
    if (!value) return setPropertyNull(object, name);
    checkChangeable(object, "SetProperty");
    if (field->isNavigation()) {
        link(object, name, const_cast<ODataObject*>(value));
        return true;
    }
    object.storeProperty(name, value);
    object.markChanged(name);
    recordUpdate(object);
    return true;
}

bool setPropertyNull(ODataObject& object, std::u16string_view name) {
    const ObjectField* field = object.field(name);
    if (!field) return false;
    if (field->isNavigation()) return clearLink(object, name);
    checkChangeable(object, "SetProperty");
    recordUpdate(object);
    object.resetProperty(name);
    object.markChanged(name);
    return true;
}

bool link(ODataObject& object, std::u16string_view name, ODataObject* target) {
    const ObjectField* field = object.field(name);
    // Only an entity can be a link's target: anything else has no identity to name in <uri>.
    if (!field || !target || target->kind() != ValueKind::Entity) return false;
    if (!field->isNavigation()) return false;
    ObjectContext* own = contextOf(object);
    if (!own) return true;
    checkChangeable(object, "Link");
    OperationType type = isToMany(*field) ? OperationType::AddLink : OperationType::SetLink;
    auto operation = std::make_unique<Operation>(nullptr, type, object.editLink(), own);
    operation->addArgument(name, target);
    own->addOperation(operation.release());
    return true;
}

bool clearLink(ODataObject& object, std::u16string_view name) {
    const ObjectField* field = object.field(name);
    if (!field) return false;
    if (!field->isNavigation()) return true;
    // A to-many property has no single link to clear: a request naming only the property
    // would remove every link of it.
    if (isToMany(*field)) return false;
    ObjectContext* own = contextOf(object);
    if (!own) return true;
    checkChangeable(object, "Link");
    auto operation =
        std::make_unique<Operation>(nullptr, OperationType::DeleteLink, object.editLink(), own);
    // Complete before it is handed over: the context may take it into a pending creation.
    ODataObject argument{name};
    operation->addArgument(name, &argument);
    own->addOperation(operation.release());
    return true;
}

bool unlink(ODataObject& object, std::u16string_view name, ODataObject* target) {
    const ObjectField* field = object.field(name);
    if (!field || !target || target->kind() != ValueKind::Entity) return false;
    if (!field->isNavigation()) return false;
    bool toMany = isToMany(*field);
    std::u16string targetLink = target->editLink();
    // Without a key predicate in its edit link the target cannot be named, and a request that
    // names only the property would remove every link of it.
    if (toMany && keyPredicate(targetLink).empty()) return false;
    ObjectContext* own = contextOf(object);
    if (!own) return true;
    checkChangeable(object, "Unlink");
    auto operation =
        std::make_unique<Operation>(nullptr, OperationType::DeleteLink, object.editLink(), own);
    ODataObject argument{toMany ? std::u16string_view(targetLink) : name};
    operation->addArgument(name, &argument);
    own->addOperation(operation.release());
    return true;
}

Operation* call(ODataObject& object, std::u16string_view functionName) {
    if (object.kind() != ValueKind::Entity) return nullptr;
    const ObjectMethod* method = object.objectClass()->method(functionName);
    if (!method) return nullptr;
    ObjectContext* own = contextOf(object);
    auto* operation = new Operation(method, OperationType::CallFunction, object.editLink(), own);
    if (own) own->addOperation(operation);
    return operation;
}

}  // namespace Changes

}  // namespace OData
