// The texts the Atom reader and writer put on, or expect from, the wire.
#pragma once

#include <string>

namespace OData::AtomWire {

inline const std::u16string AcceptValue = u"application/atom+xml,application/xml";
inline const std::u16string EntryContentType = u"application/atom+xml;type=entry";
inline const std::u16string FeedContentType = u"application/atom+xml;type=feed";
inline const std::u16string XmlContentType = u"application/xml";
inline const std::u16string IfMatchAny = u"*";

inline const std::u16string Declaration =
    u"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>";

// Link relations and media types of the entries and feeds we read.
inline constexpr char RelEdit[] = "edit";
inline constexpr char RelEditMedia[] = "edit-media";
inline constexpr char RelSelf[] = "self";
inline constexpr char RelNext[] = "next";
// A navigation link's rel: this prefix and the navigation property's name.
inline constexpr char RelRelatedPrefix[] =
    "http://schemas.microsoft.com/ado/2007/08/dataservices/related/";
inline constexpr char EntryLinkType[] = "application/atom+xml;type=entry";
inline constexpr char FeedLinkType[] = "application/atom+xml;type=feed";

// The same namespace values as model/Namespaces.h, in the UTF-8 form the XML backend compares.
inline constexpr char AtomNs[] = "http://www.w3.org/2005/Atom";
inline constexpr char DataNs[] = "http://schemas.microsoft.com/ado/2007/08/dataservices";
inline constexpr char MetadataNs[] =
    "http://schemas.microsoft.com/ado/2007/08/dataservices/metadata";

}  // namespace OData::AtomWire
