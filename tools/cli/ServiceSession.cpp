/*
 * Turns a verb's command-line arguments into an open service connection and answers lookups
 * against that service's schema. Construction checks the URL, then collects environment settings
 * and headers, validating what the user typed as it goes, and only then builds the context,
 * configures it and initialises it. The schema is stored last, so the lookups below rely on a
 * constructor that finished. Bad options end in a UsageError, while a service that cannot be
 * opened or a name it does not declare ends in a CliError or the library's own exception. Messages
 * that quote the service URL pass it through the redaction here first.
 */
#include "ServiceSession.h"

#include <algorithm>
#include <cstdlib>

#include "CliError.h"
#include "Credentials.h"
#include "Utf8.h"
#include "ValueFormatter.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataQueryService.h"

namespace KorvathCli {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        // The cast matters because tolower is undefined for negative values, which a non-ASCII
        // byte has where char is signed.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// Tab, CR and LF count as control characters. Bytes of 0x80 and above pass, so UTF-8 text is
// accepted; without the cast they would be negative where char is signed and would be refused.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// IsToken: an HTTP header name is a token; anything else would corrupt the request.
bool IsToken(const std::string& name) {
    // Being static, the list can be used in the lambda without a capture.
    static const std::string Separators = "()<>@,;:\\\"/[]?={} \t";
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7F || Separators.find(c) != std::string::npos;
    });
}

// The limit of 18 digits keeps every accepted number within a signed 64-bit integer, whose maximum
// has 19 digits. An empty text, a sign or a blank is refused.
bool IsDigits(const std::string& text) {
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits at the first dot and wants digits on both sides: "2.0" gives "2" and "0" and passes, "2."
// leaves an empty part and fails, and "2.0.1" fails because "0.1" still holds a dot.
bool IsVersion(const std::string& text) {
    const auto dot = text.find('.');
    return dot != std::string::npos && IsDigits(text.substr(0, dot)) &&
           IsDigits(text.substr(dot + 1));
}

bool IsSwitch(const std::string& text) {
    return text == "on" || text == "off";
}

// EnvKey is a setting of the library's context and the values it takes.
struct EnvKey {
    const char* name;
    const char* expects;  // for the error message
    // A plain function pointer, so an entry can take a named check or a lambda that captures
    // nothing.
    bool (*valid)(const std::string& value);
};

// The settings --env accepts. A key missing here is refused as unknown, so a new library setting
// needs an entry before users can reach it.
const EnvKey EnvKeys[] = {
    {Korvath::ODataContext::ServiceVersionKey, "a version such as 2.0", IsVersion},
    {Korvath::ODataContext::MaxServiceVersionKey, "a version such as 3.0", IsVersion},
    {Korvath::ODataContext::BatchUriFormKey, "absolute or relative",
     [](const std::string& v) { return v == "absolute" || v == "relative"; }},
    {Korvath::ODataContext::ConnectTimeoutKey, "seconds", IsDigits},
    {Korvath::ODataContext::StallTimeoutKey, "seconds", IsDigits},
    {Korvath::ODataContext::MaxResponseBytesKey, "a number of bytes", IsDigits},
    {Korvath::ODataContext::SsoAllowedSpnKey, "a comma-separated list of principals",
     [](const std::string& v) { return !HasControlCharacter(v); }},
    {Korvath::ODataContext::TraceKey, "stderr or a file",
     [](const std::string& v) { return !v.empty() && !HasControlCharacter(v); }},
    {Korvath::ODataContext::TraceBodyBytesKey, "a number of bytes", IsDigits},
    {Korvath::ODataContext::BearerTokenFileKey, "a file",
     [](const std::string& v) { return !v.empty() && !HasControlCharacter(v); }},
    {Korvath::ODataContext::BasicUserKey, "a user name without \":\"",
     [](const std::string& v) {
         // Basic authentication joins user and password with a colon, so a colon in the name would
         // move the split between them.
         return !v.empty() && !HasControlCharacter(v) && v.find(':') == std::string::npos;
     }},
    {Korvath::ODataContext::NetrcKey, "on or off",
     [](const std::string& v) { return v == "on" || v == "off"; }},
    {Korvath::ODataContext::NegotiateKey, "on or off",
     [](const std::string& v) { return v == "on" || v == "off"; }},
    {Korvath::ODataContext::UpdateMethodKey, "PUT or MERGE",
     [](const std::string& v) { return v == "PUT" || v == "MERGE"; }},
    {Korvath::ODataContext::CsrfTokenKey, "auto, on or off",
     [](const std::string& v) { return v == "auto" || IsSwitch(v); }},
    {Korvath::ODataContext::PlainReadsKey, "on or off", IsSwitch},
    {Korvath::ODataContext::SeparateChangesKey, "on or off", IsSwitch},
    {Korvath::ODataContext::TunnelMethodsKey, "on or off", IsSwitch},
};

// CheckEnv refuses a key the library does not know (a typo would be ignored silently) and a
// value the key does not take, naming what is known or expected.
void CheckEnv(const std::string& key, const std::string& value) {
    // A token on the command line is visible to every user of the machine.
    if (key == Korvath::ODataContext::BearerTokenKey) {
        throw UsageError(
            "a bearer token does not go on the command line: use --token-file FILE "
            "or the environment variable KORVATH_BEARER_TOKEN");
    }
    // Neither secret key is in the table, so without these two tests the user would read "unknown
    // setting" instead of the way to pass the secret.
    if (key == Korvath::ODataContext::BasicPasswordKey) {
        throw UsageError(
            "a password does not go in --env: use --user NAME (it is asked for, or taken from "
            "KORVATH_PASSWORD)");
    }
    // Names gather while the search runs, so the list is complete exactly when no entry matched
    // and the final error needs it.
    std::string known;
    for (const EnvKey& entry : EnvKeys) {
        if (key == entry.name) {
            if (entry.valid(value)) return;
            throw UsageError("--env " + key + " expects " + entry.expects + ", not '" + value +
                             "'");
        }
        known += (known.empty() ? "" : ", ") + std::string(entry.name);
    }
    throw UsageError("--env: unknown setting '" + key + "' (known: " + known + ")");
}

}  // namespace

// Takes ownership, leaving the caller's pointer null. The session object itself does not move, so
// references into it stay valid.
void ServiceSession::KeepUntilExit(std::unique_ptr<ServiceSession> session) {
    // Never destroyed: the pointer keeps every kept session reachable until the process ends.
    static auto* const kept = new std::vector<std::unique_ptr<ServiceSession>>();
    // The list has no lock, so calls must not overlap between threads.
    kept->push_back(std::move(session));
}

std::string ServiceSession::Redacted(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto hostStart = scheme + 3;
    const auto authorityEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    // Searching backwards from the end of the authority skips an "@" in the path or query, and
    // picks the last one before the host, so a password containing "@" is hidden whole.
    const auto at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < hostStart) return url;
    return url.substr(0, hostStart) + "***" + url.substr(at);
}

void ServiceSession::CheckUrl(const std::string& url) {
    const bool http = StartsWith(url, "http://") || StartsWith(url, "https://");
    const auto hostStart = url.find("//") + 2;
    if (!http || url.size() <= hostStart || url[hostStart] == '/' || HasControlCharacter(url)) {
        throw UsageError("not an http:// or https:// service URL: '" + Redacted(url) + "'");
    }
}

// A missing positional argument becomes an empty URL, which CheckUrl refuses with a UsageError.
ServiceSession::ServiceSession(const Arguments& args)
    : ServiceSession(args.positional.empty() ? std::string() : args.positional.front(), args) {}

ServiceSession::ServiceSession(const std::string& url, const Arguments& args) : m_url(url) {
    CheckUrl(m_url);
    Open(args);
}

// Settings are collected in `env` and later handed to the context in that order: --env items
// first, then the dedicated variables and options. Everything is checked before the context
// exists, so a usage error leaves nothing half configured.
void ServiceSession::Open(const Arguments& args) {
    std::vector<std::pair<std::string, std::string>> env;
    for (const std::string& item : args.Values("--env")) {
        env.push_back(CommandLine::SplitPair(item, '=', "--env"));
        CheckEnv(env.back().first, env.back().second);
    }
    // A variable set to the empty string counts as unset. The token bypasses CheckEnv, which
    // refuses this key outright.
    if (const char* token = std::getenv("KORVATH_BEARER_TOKEN"); token != nullptr && *token) {
        env.emplace_back(Korvath::ODataContext::BearerTokenKey, token);
    }
    if (args.Has("--token-file")) {
        const std::string file = args.Value("--token-file", "");
        CheckEnv(Korvath::ODataContext::BearerTokenFileKey, file);
        env.emplace_back(Korvath::ODataContext::BearerTokenFileKey, file);
    }
    Credentials::AddBasic(args, env);
    // Must follow the steps that add credentials, since it is given the list gathered so far.
    Credentials::WarnOnPlainHttp(m_url, env);
    if (args.Has("--trace")) {
        const std::string target = args.Value("--trace", "");
        CheckEnv(Korvath::ODataContext::TraceKey, target);
        // "-" is shorthand for the "stderr" value that the trace setting takes.
        env.emplace_back(Korvath::ODataContext::TraceKey, target == "-" ? "stderr" : target);
    }
    std::vector<std::pair<std::string, std::string>> headers;
    // A header value is often a credential: a refusal names the header, never shows the value.
    for (const std::string& item : args.Values("--header")) {
        // Only the first colon splits, so values may contain more: "X-Time: 10:30" gives the name
        // "X-Time" and, once leading blanks are dropped, the value "10:30".
        const auto colon = item.find(':');
        if (colon == std::string::npos || colon == 0) {
            throw UsageError("--header expects NAME:VALUE (the value given is not shown)");
        }
        std::pair<std::string, std::string> header{item.substr(0, colon), item.substr(colon + 1)};
        const auto first = header.second.find_first_not_of(" \t");
        // A value of blanks alone becomes empty and is still sent on as a header; trailing blanks
        // are kept.
        header.second = first == std::string::npos ? std::string() : header.second.substr(first);
        if (!IsToken(header.first)) {
            throw UsageError("--header expects NAME:VALUE with a token name, got the name '" +
                             Utf8::Sanitize(header.first) + "'");
        }
        if (HasControlCharacter(header.second)) {
            throw UsageError("--header " + header.first +
                             ": the value holds a control character (the value is not shown)");
        }
        headers.push_back(std::move(header));
    }
    const std::string version = args.Value("--protocol-version", DefaultProtocolVersion);
    if (version.empty() || HasControlCharacter(version)) {
        throw UsageError("--protocol-version expects a version such as 2.0");
    }

    m_context = std::make_unique<Korvath::ODataContext>(m_url, version);
    // Settings and headers go in before Initialize, which opens the service with them.
    for (const auto& [key, value] : env) m_context->SetEnv(key, value);
    for (const auto& [name, value] : headers) m_context->SetInfo(name, value);
    bool ready = false;
    try {
        ready = m_context->Initialize();
    } catch (const Korvath::ODataException& e) {
        // Rethrown as the same type with its code, HTTP status and other fields copied, so callers
        // can still tell failures apart; only the message gains the redacted URL.
        throw Korvath::ODataException(
            "cannot open the service at " + Redacted(m_url) + ": " + e.message, e.stacktrace,
            e.code, e.httpStatus, e.detail, e.changesMayHaveBeenApplied);
    }
    if (!ready) throw CliError("cannot open the service at " + Redacted(m_url));
    m_schema = m_context->Schema();
}

// Entity types are searched before complex types, and the name must match exactly. The result
// points into this session's schema, so it must not outlive the session.
const Korvath::ODataTypeInfo* ServiceSession::FindType(const std::string& qualifiedName) const {
    for (const auto* types : {&m_schema.EntityTypes(), &m_schema.ComplexTypes()}) {
        for (const Korvath::ODataTypeInfo& type : *types) {
            if (type.name == qualifiedName) return &type;
        }
    }
    return nullptr;
}

// Goes from set name to type name to type, and each step can fail: an unknown set lists the known
// ones, while a set whose type is not declared is reported as a metadata problem.
const Korvath::ODataTypeInfo& ServiceSession::EntityType(const std::string& set) const {
    const auto it = m_schema.EntitySets().find(set);
    if (it == m_schema.EntitySets().end()) {
        std::string known;
        for (const auto& entry : m_schema.EntitySets()) {
            known += (known.empty() ? "" : ", ") + entry.first;
        }
        throw CliError("the service has no entity set '" + set + "'" +
                       (known.empty() ? std::string() : " (it has: " + known + ")"));
    }
    const Korvath::ODataTypeInfo* type = FindType(it->second);
    if (type == nullptr) {
        throw CliError("the metadata declares set '" + set + "' of the unknown type '" +
                       it->second + "'");
    }
    return *type;
}

// Two passes make an unbound function win whatever the declaration order: if a bound "Top" is
// declared before an unbound "Top", the unbound one is returned. Null means no function has the
// name.
const Korvath::ODataFunctionInfo* ServiceSession::FindFunction(const std::string& name) const {
    for (const Korvath::ODataFunctionInfo& function : m_schema.Functions()) {
        if (function.name == name && !function.boundTo) return &function;
    }
    for (const Korvath::ODataFunctionInfo& function : m_schema.Functions()) {
        if (function.name == name) return &function;
    }
    return nullptr;
}

std::vector<Korvath::ODataObject> ServiceSession::Select(const std::string& set,
                                                         const std::string& filter) {
    // Called for its exception alone, so an unknown set is reported with the list of known sets
    // before any query is made.
    EntityType(set);
    Korvath::ODataQueryService query = m_context->QueryService(set);
    if (query.IsNull()) throw CliError("the service has no entity set '" + set + "'");
    if (!filter.empty()) query.Filter(filter);
    const Korvath::ODataObject result = query.Execute();
    // A next link means the result is only the first page. Failing here keeps a verb from acting
    // on part of the selection as if it were the whole.
    if (!result.NextLink().empty()) {
        throw CliError("the filter on '" + set +
                       "' selects more entities than the service "
                       "returns in one page; narrow the filter");
    }
    return ValueFormatter::Items(result);
}

}  // namespace KorvathCli
