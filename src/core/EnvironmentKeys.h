// The keys of an object context's environment: the settings a host passes by name (the CLI's
// --env KEY=VALUE), kept apart so that a reader of one setting needs nothing else of the context.
#pragma once

#include <string>

namespace OData {

namespace EnvKey {
inline const std::u16string ServiceUrl = u"$SERVICE_URL";
inline const std::u16string ServiceVersion = u"$DATA_SERVICE_VER";
inline const std::u16string MaxServiceVersion = u"$MAX_DATA_SERVICE_VER";
// "absolute" (default) or "relative": how request lines inside a batch are written.
inline const std::u16string BatchUriForm = u"$BATCH_URI_FORM";
inline const std::u16string ConnectTimeout = u"$CONNECT_TIMEOUT";    // seconds
inline const std::u16string StallTimeout = u"$STALL_TIMEOUT";        // seconds
inline const std::u16string TransferTimeout = u"$TRANSFER_TIMEOUT";  // seconds
inline const std::u16string MaxResponseBytes = u"$MAX_RESPONSE_BYTES";
// "stderr" or a file: every request and answer is written there, secrets redacted.
inline const std::u16string Trace = u"$TRACE";
// A bearer token for the service, or the file it is read from (the file wins). It goes as
// "Authorization: Bearer" on the requests to the service itself, never inside batch parts.
inline const std::u16string BearerToken = u"$BEARER_TOKEN";
inline const std::u16string BearerTokenFile = u"$BEARER_TOKEN_FILE";
// Basic credentials for the service; they win over a user and password in the service URL.
// They go only to the service's origin, and never together with a bearer token.
inline const std::u16string BasicUser = u"$BASIC_USER";
inline const std::u16string BasicPassword = u"$BASIC_PASSWORD";
// "on" (default) or "off": whether a user and password for the service's host in ~/.netrc
// answer a service that asks for Basic.
inline const std::u16string Netrc = u"$NETRC";
// "on" (default) or "off": whether a service that asks for Negotiate gets the user's Kerberos
// ticket for HTTP/<host of the service URL>.
inline const std::u16string Negotiate = u"$NEGOTIATE";
inline const std::u16string TraceBodyBytes = u"$TRACE_BODY_BYTES";  // default 4096
inline const std::u16string SsoAllowedSpn = u"$SSO_ALLOWED_SPN";    // comma-separated
// "PUT" (default) or "MERGE": how updates go; a MERGE carries only the changed properties.
inline const std::u16string UpdateMethod = u"$UPDATE_METHOD";
// "auto" (default), "on" or "off": changes carry SAP Gateway's CSRF token; auto once the service
// has sent the header.
inline const std::u16string CsrfToken = u"$CSRF_TOKEN";
// "on" or "off" (default): single reads go as plain GETs instead of a one-part $batch. A read
// batch answered 404, 405 or 501 turns it on for the context.
inline const std::u16string PlainReads = u"$PLAIN_READS";
// "on" or "off" (default): a service without $batch gets each change as a request of its own,
// in order, stopping at the first failure.
inline const std::u16string SeparateChanges = u"$SEPARATE_CHANGES";
// "on" or "off" (default): outside a batch, MERGE, PUT and DELETE go as POST with X-HTTP-Method.
inline const std::u16string TunnelMethods = u"$TUNNEL_METHODS";
}  // namespace EnvKey

}  // namespace OData
