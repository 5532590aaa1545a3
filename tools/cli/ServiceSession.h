// ServiceSession opens one service for one verb: it validates the URL, applies the common
// options (environment, headers, protocol version), initialises the context and keeps the
// schema, so verbs can name a missing set or property before anything is sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataSchema.h"

namespace KorvathCli {

class ServiceSession {
public:
    // DefaultProtocolVersion: the DataServiceVersion announced without --protocol-version.
    static constexpr const char* DefaultProtocolVersion = "2.0";

    // ServiceSession opens the service named by the first positional argument.
    explicit ServiceSession(const Arguments& args);
    ServiceSession(const std::string& url, const Arguments& args);

    Korvath::ODataContext& Context() { return *m_context; }
    const Korvath::ODataSchema& Schema() const { return m_schema; }
    const std::string& Url() const { return m_url; }

    // EntityType: the schema type of an entity set; a CliError names an unknown set.
    const Korvath::ODataTypeInfo& EntityType(const std::string& set) const;
    const Korvath::ODataTypeInfo* FindType(const std::string& qualifiedName) const;
    const Korvath::ODataFunctionInfo* FindFunction(const std::string& name) const;

    // Select reads the entities of `set` that `filter` selects (all of them for an empty
    // filter). The handles share the context's tracked entities, so they survive later
    // queries of the same set.
    std::vector<Korvath::ODataObject> Select(const std::string& set, const std::string& filter);

    // KeepUntilExit keeps a session, and every entity its context tracks, alive to the end of
    // the process: freeing a read of a million entities one by one costs more time than the
    // output took, and the system reclaims it all at once. The session stays reachable, so a
    // leak checker does not report it.
    static void KeepUntilExit(std::unique_ptr<ServiceSession> session);

    // CheckUrl refuses what is not an absolute http(s) URL.
    static void CheckUrl(const std::string& url);
    // Redacted: the URL with its user information ("user:pass@") shown as "***@", for messages.
    static std::string Redacted(const std::string& url);

private:
    void Open(const Arguments& args);

    std::string m_url;
    std::unique_ptr<Korvath::ODataContext> m_context;
    Korvath::ODataSchema m_schema;
};

}  // namespace KorvathCli
