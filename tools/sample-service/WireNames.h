// The texts the sample service writes on the wire, in one place.
#pragma once

namespace Sample::Wire {

// These namespace texts are compared as plain strings by any XML reader, so a changed slash or
// letter makes another namespace.
inline constexpr const char* kAtomNs = "http://www.w3.org/2005/Atom";
inline constexpr const char* kAppNs = "http://www.w3.org/2007/app";
inline constexpr const char* kDataNs = "http://schemas.microsoft.com/ado/2007/08/dataservices";
inline constexpr const char* kMetadataNs =
    "http://schemas.microsoft.com/ado/2007/08/dataservices/metadata";
inline constexpr const char* kSchemeNs =
    "http://schemas.microsoft.com/ado/2007/08/dataservices/scheme";
// Ends with a slash because the navigation property's name follows it directly in a link's rel.
inline constexpr const char* kRelatedNs =
    "http://schemas.microsoft.com/ado/2007/08/dataservices/related/";
inline constexpr const char* kEdmxNs = "http://schemas.microsoft.com/ado/2007/06/edmx";
// The three values stand for --csdl 2006, 2007 and 2008.
inline constexpr const char* kCsdl2006 = "http://schemas.microsoft.com/ado/2006/04/edm";
inline constexpr const char* kCsdl2007 = "http://schemas.microsoft.com/ado/2007/05/edm";
inline constexpr const char* kCsdl2008 = "http://schemas.microsoft.com/ado/2008/09/edm";

inline constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
inline constexpr const char* kXmlDeclStandalone =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>";

inline constexpr const char* kTypeFeed = "application/atom+xml;type=feed;charset=utf-8";
inline constexpr const char* kTypeEntry = "application/atom+xml;type=entry;charset=utf-8";
inline constexpr const char* kTypeXml = "application/xml;charset=utf-8";
inline constexpr const char* kTypeText = "text/plain;charset=utf-8";
inline constexpr const char* kTypeOctets = "application/octet-stream";
inline constexpr const char* kTypeHttp = "application/http";
// The link types carry no charset, so they differ from kTypeEntry and kTypeFeed as text even
// though they name the same media types.
inline constexpr const char* kLinkEntry = "application/atom+xml;type=entry";
inline constexpr const char* kLinkFeed = "application/atom+xml;type=feed";

inline constexpr const char* kHeaderVersion = "DataServiceVersion";
inline constexpr const char* kHeaderMaxVersion = "MaxDataServiceVersion";
inline constexpr const char* kHeaderContentId = "Content-ID";
inline constexpr const char* kHeaderIfMatch = "If-Match";
inline constexpr const char* kHeaderLocation = "Location";
inline constexpr const char* kHeaderPrefer = "Prefer";
inline constexpr const char* kHeaderPreferenceApplied = "Preference-Applied";
inline constexpr const char* kHeaderMethodTunnel = "X-HTTP-Method";
inline constexpr const char* kHeaderSlug = "Slug";

// HttpFront looks for this name plus "=" in the Cookie headers and sets it again for a new
// session.
inline constexpr const char* kSessionCookie = "KorvathSampleSession";
// Needs both slashes: HttpFront cuts this many characters off the target, so "/svc/Products"
// leaves "Products", and it puts the same text between the host and the rest in redirects.
inline constexpr const char* kRootPath = "/svc/";
// Old roots that real deployments keep answering after a move: one permanent, one temporary.
inline constexpr const char* kOldRootPermanent = "/old/";
// Answered with 307, which makes a client repeat the same method and body; after the 301 of the
// permanent root a client may turn a POST into a GET.
inline constexpr const char* kOldRootTemporary = "/moved/";

inline constexpr const char* kModelNamespace = "SampleModel";
inline constexpr const char* kContainerName = "SampleEntities";

}  // namespace Sample::Wire
