/*
 * Carries the public context's operations to the core ObjectContext it owns, turning host UTF-8
 * text into the core's UTF-16 and back. An operation first asks core() for the pointer, which
 * throws std::logic_error once the context is disposed; those that use translateErrors then let a
 * core error leave as ODataException. Ownership rests in one raw pointer: a move hands it over and
 * leaves null behind, and Dispose deletes it.
 */
#include <korvath/ODataContext.h>

#include <stdexcept>
#include <utility>

#include "api/ContextAccess.h"
#include "api/ErrorTranslation.h"
#include "core/ObjectContext.h"
#include "model/Text.h"

namespace Korvath {

namespace {

std::u16string wide(const std::string& text) {
    return OData::fromUtf8(text);
}

// wideWithZeros converts every piece between zero bytes, keeping the zeros, where the core
// must see them to refuse them instead of finding a text cut at the first one.
std::u16string wideWithZeros(std::string_view text) {
    std::u16string out;
    // For "a", zero, "b" the first round appends "a" and a zero and sets from to 2; the second
    // finds no zero, appends "b" and returns.
    for (size_t from = 0;;) {
        const size_t zero = text.find('\0', from);
        // Without a further zero the count is far larger than the text, and substr cuts it to what
        // remains. After a trailing zero, from equals the size, which substr still accepts and
        // answers with an empty piece.
        out += OData::fromUtf8(text.substr(from, zero - from));
        if (zero == std::string_view::npos) return out;
        out += u'\0';
        from = zero + 1;
    }
}

}  // namespace

// The public constructors, which make the real components, are in ODataContextDefault.cpp.
ODataContext::ODataContext(OData::ObjectContext* core_, const char* baseUri, const char* version)
    : m_ObjectContext(core_) {
    m_ObjectContext->setEnv(OData::EnvKey::ServiceUrl, OData::fromUtf8(baseUri));
    m_ObjectContext->setEnv(OData::EnvKey::ServiceVersion, OData::fromUtf8(version));
}

ODataContext::~ODataContext() {
    Dispose();
}

ODataContext::ODataContext(ODataContext&& other) noexcept
    : m_ObjectContext(std::exchange(other.m_ObjectContext, nullptr)) {}

ODataContext& ODataContext::operator=(ODataContext&& other) noexcept {
    // Without this test a self-assignment would delete the core and then store null.
    if (this != &other) {
        Dispose();
        m_ObjectContext = std::exchange(other.m_ObjectContext, nullptr);
    }
    return *this;
}

void ODataContext::Dispose() {
    // The member is null before the delete runs, so a second Dispose, or the destructor after one,
    // deletes nothing.
    delete std::exchange(m_ObjectContext, nullptr);
}

OData::ObjectContext& ODataContext::core(const char* operation) const {
    if (!m_ObjectContext) {
        throw std::logic_error(std::string("ODataContext::") + operation +
                               ": the context is disposed");
    }
    return *m_ObjectContext;
}

// A disposed context gives false here instead of std::logic_error, because core() is called inside
// the try and its error falls to the last handler.
bool ODataContext::Initialize() {
    try {
        return core("Initialize").init();
    } catch (const OData::Exception& error) {
        throw translate(error);
    } catch (...) {
        // Anything that is no service or protocol error (a document-component failure, memory,
        // misuse) is reported as a failed initialisation.
        return false;
    }
}

std::string ODataContext::EntitySet(const std::string& type) const {
    auto& context = core("EntitySet");
    return translateErrors([&] { return OData::toUtf8(context.entitySet(wide(type))); });
}

void ODataContext::SaveChanges() {
    auto& context = core("SaveChanges");
    translateErrors([&] { context.saveChanges(); });
}

void ODataContext::ClearOperations() {
    auto& context = core("ClearOperations");
    translateErrors([&] { context.clearOperations(); });
}

void ODataContext::SetInfo(const std::string& name, const std::string& value) {
    auto& context = core("SetInfo");
    translateErrors([&] { context.setInfo(wideWithZeros(name), wideWithZeros(value)); });
}

std::string ODataContext::GetEnv(const std::string& key) const {
    return OData::toUtf8(core("GetEnv").getEnv(wide(key)));
}

void ODataContext::SetEnv(const std::string& key, const std::string& value) {
    core("SetEnv").setEnv(wide(key), wide(value));
}

std::map<std::string, std::string> ODataContext::Environment() const {
    std::map<std::string, std::string> result;
    for (const auto& [key, value] : core("Environment").environment()) {
        result.emplace(OData::toUtf8(key), OData::toUtf8(value));
    }
    return result;
}

OData::ObjectContext* GetCurrentODataContext(const ODataContext& context) {
    return context.m_ObjectContext;
}

ODataContext makeODataContext(OData::ObjectContext* core, const char* baseUri,
                              const char* version) {
    if (!core) throw std::invalid_argument("core");
    // From here a refused baseUri or version also deletes the core, since ownership passed with
    // the call; release() then hands it to the constructor.
    std::unique_ptr<OData::ObjectContext> owned(core);
    if (!baseUri) throw std::invalid_argument("baseUri");
    if (!version) throw std::invalid_argument("version");
    return ODataContext(owned.release(), baseUri, version);
}

}  // namespace Korvath
