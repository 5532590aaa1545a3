// Temporary stand-in for the context header while the core branch has not landed; the build
// uses it only when include/korvath/ODataContext.h is absent. Remove when merging.
#pragma once

#include <memory>
#include <string>

#include "korvath/ODataMethod.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"
#include "korvath/ODataSchema.h"

namespace OData {
class ObjectContext;
}

namespace Korvath {

class ODataContext {
public:
    ODataContext(const std::string& baseUri, const std::string& version);
    ~ODataContext();
    ODataContext(const ODataContext&) = delete;
    ODataContext& operator=(const ODataContext&) = delete;

    bool Initialize();
    ODataMethod Call(const std::string& name);
    void SaveChanges();
    void ClearOperations();
    void DeleteObject(const ODataObject& entity);
    std::string EntitySet(const std::string& type);
    ODataQueryService QueryService(const std::string& entitySet);
    void SetInfo(const std::string& name, const std::string& value);
    void SetEnv(const std::string& key, const std::string& value);
    std::string GetEnv(const std::string& key) const;
    ODataSchema Schema() const;
    void Dispose();

private:
    OData::ObjectContext* m_ObjectContext = nullptr;
};

}  // namespace Korvath
