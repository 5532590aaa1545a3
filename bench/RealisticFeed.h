// The feed every reading benchmark measures: a line-of-business entity set whose entries look
// like what real services send. Each entry is about 2 KB: twenty properties of mixed types (two
// of them m:null), non-ASCII text in two- and three-byte UTF-8, character references and
// escaped markup, an edit link and three navigation links. The text depends only on the entry's
// number, so every benchmark, anchor and server reads the same bytes for the same count.
//
// The service behind it: metadataDocument() is its $metadata (entity sets Products and Related,
// three associations), and the feed answers Products.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace RealisticFeed {

struct Property {
    const char* name;
    const char* type;  // an Edm type name
    bool nullable;
};

inline constexpr int PropertyCount = 20;

// In the order the payload writes them, which is also the order the metadata declares them.
inline constexpr Property Properties[PropertyCount] = {
    {"ID", "Edm.Int32", false},
    {"Name", "Edm.String", false},
    {"Description", "Edm.String", true},
    {"Price", "Edm.Decimal", false},
    {"Rating", "Edm.Int32", false},
    {"Created", "Edm.DateTime", false},
    {"Modified", "Edm.DateTimeOffset", false},
    {"Active", "Edm.Boolean", false},
    {"Code", "Edm.Guid", false},
    {"Weight", "Edm.Double", false},
    {"Stock", "Edm.Int64", false},
    {"City", "Edm.String", true},
    {"Country", "Edm.String", true},
    {"Notes", "Edm.String", true},  // always m:null
    {"Discount", "Edm.Single", false},
    {"Shipped", "Edm.DateTime", true},  // always m:null
    {"Phone", "Edm.String", true},
    {"Email", "Edm.String", true},
    {"Level", "Edm.Int32", false},
    {"Comment", "Edm.String", true},
};

struct Navigation {
    const char* name;
    bool many;
};
inline constexpr Navigation Navigations[3] = {
    {"Category", false}, {"Supplier", false}, {"Order_Details", true}};

inline constexpr const char* ServiceRoot = "http://svc.example/Service.svc/";
inline constexpr const char* EntityType = "Bench.Product";

namespace detail {

inline void appendNumber(std::string& s, long long n) {
    char buffer[24];
    int length = std::snprintf(buffer, sizeof buffer, "%lld", n);
    s.append(buffer, static_cast<size_t>(length));
}

// appendValue writes property `p` of entry `e` as it stands in the XML (escaped); nothing for
// the properties that are m:null.
inline void appendValue(std::string& s, int e, int p) {
    switch (p) {
        case 0:
            appendNumber(s, e);
            return;
        case 1:
            s += "Produkt Nr. ";
            appendNumber(s, e);
            s += " \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC";
            return;
        case 2:
            s += "A &lt;very&gt; fine product &amp; more: \"quoted\" 'single' \xE2\x82\xAC ";
            s.append(60, 'x');
            s += " Sm\xC3\xB8rrebr\xC3\xB8"
                 "d ";
            appendNumber(s, e * 7LL);
            return;
        case 3:
            appendNumber(s, e % 1000);
            s += ".2500";
            return;
        case 4:
            appendNumber(s, e % 5);
            return;
        case 5:
            s += "2011-03-0";
            appendNumber(s, 1 + e % 9);
            s += "T12:13:14";
            return;
        case 6:
            s += "2012-06-16T23:10:59.125+02:00";
            return;
        case 7:
            s += e % 2 ? "true" : "false";
            return;
        case 8:
            s += "c1a7f0e2-3b4d-4e5f-8a9b-";
            appendNumber(s, 100000000000LL + e);
            return;
        case 9:
            appendNumber(s, e);
            s += ".125";
            return;
        case 10:
            appendNumber(s, 9000000000LL + e);
            return;
        case 11:
            s += "K\xC3\xB8"
                 "benhavn";
            return;
        case 12:
            s += "Danmark";
            return;
        case 13:
        case 15:
            return;
        case 14:
            s += "0.15";
            return;
        case 16:
            s += "+45 3312 ";
            appendNumber(s, 1000 + e % 9000);
            return;
        case 17:
            s += "user";
            appendNumber(s, e);
            s += "@example.com";
            return;
        case 18:
            appendNumber(s, e % 10);
            return;
        default:
            s += "Line one&#13;\nline two &amp; three ";
            s.append(40, 'y');
            return;
    }
}

}  // namespace detail

// isNull: the properties every entry sends as m:null.
inline bool isNull(int property) {
    return property == 13 || property == 15;
}

// head: the XML declaration and the feed's own elements, up to the first entry.
inline std::string head(std::string_view serviceRoot = ServiceRoot) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<feed xml:base=\"";
    s += serviceRoot;
    s += "\" xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
         "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\" "
         "xmlns=\"http://www.w3.org/2005/Atom\">\n"
         "  <title type=\"text\">Products</title>\n  <id>";
    s += serviceRoot;
    s += "Products</id>\n"
         "  <updated>2012-06-16T23:10:59Z</updated>\n"
         "  <link rel=\"self\" title=\"Products\" href=\"Products\" />\n";
    return s;
}

inline constexpr std::string_view tail = "</feed>\n";

// appendEntry adds entry number `e` (0-based) to `s`.
inline void appendEntry(std::string& s, int e, std::string_view serviceRoot = ServiceRoot) {
    s += "  <entry>\n    <id>";
    s += serviceRoot;
    s += "Products(";
    detail::appendNumber(s, e);
    s += ")</id>\n    <title type=\"text\" />\n    <updated>2012-06-16T23:10:59Z</updated>\n"
         "    <author>\n      <name />\n    </author>\n"
         "    <link rel=\"edit\" title=\"Product\" href=\"Products(";
    detail::appendNumber(s, e);
    s += ")\" />\n";
    for (const Navigation& nav : Navigations) {
        s += "    <link rel=\"http://schemas.microsoft.com/ado/2007/08/dataservices/related/";
        s += nav.name;
        s += "\" type=\"application/atom+xml;type=";
        s += nav.many ? "feed" : "entry";
        s += "\" title=\"";
        s += nav.name;
        s += "\" href=\"Products(";
        detail::appendNumber(s, e);
        s += ")/";
        s += nav.name;
        s += "\" />\n";
    }
    s += "    <category term=\"Bench.Product\" "
         "scheme=\"http://schemas.microsoft.com/ado/2007/08/dataservices/scheme\" />\n"
         "    <content type=\"application/xml\">\n      <m:properties>\n";
    for (int p = 0; p < PropertyCount; ++p) {
        const Property& property = Properties[p];
        bool string = std::string_view(property.type) == "Edm.String";
        s += "        <d:";
        s += property.name;
        if (!string) {
            s += " m:type=\"";
            s += property.type;
            s += "\"";
        }
        if (isNull(p)) {
            s += " m:null=\"true\" />\n";
            continue;
        }
        s += ">";
        detail::appendValue(s, e, p);
        s += "</d:";
        s += property.name;
        s += ">\n";
    }
    s += "      </m:properties>\n    </content>\n  </entry>\n";
}

// feed: the whole document of `entries` entries, held in memory.
inline std::string feed(int entries, std::string_view serviceRoot = ServiceRoot) {
    std::string s = head(serviceRoot);
    s.reserve(static_cast<size_t>(entries) * 2300 + 1000);
    for (int e = 0; e < entries; ++e) appendEntry(s, e, serviceRoot);
    s += tail;
    return s;
}

// writeFeed streams the same document to `out` in chunks of about a megabyte, for counts whose
// text would not fit comfortably in memory beside what reads it. False on a write error.
inline bool writeFeed(std::FILE* out, int entries, std::string_view serviceRoot = ServiceRoot) {
    std::string chunk = head(serviceRoot);
    chunk.reserve((1u << 20) + 4096);
    for (int e = 0; e < entries; ++e) {
        appendEntry(chunk, e, serviceRoot);
        if (chunk.size() >= (1u << 20)) {
            if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return false;
            chunk.clear();
        }
    }
    chunk += tail;
    return std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
}

// metadataDocument: the $metadata of the service the feed comes from.
inline std::string metadataDocument() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
        "<edmx:Edmx Version=\"1.0\" xmlns:edmx=\"http://schemas.microsoft.com/ado/2007/06/edmx\">\n"
        "  <edmx:DataServices "
        "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\" "
        "m:DataServiceVersion=\"2.0\">\n"
        "    <Schema Namespace=\"Bench\" xmlns=\"http://schemas.microsoft.com/ado/2008/09/edm\">\n"
        "      <EntityType Name=\"Product\">\n"
        "        <Key><PropertyRef Name=\"ID\" /></Key>\n";
    for (const Property& p : Properties) {
        s += "        <Property Name=\"";
        s += p.name;
        s += "\" Type=\"";
        s += p.type;
        s += p.nullable ? "\" Nullable=\"true\" />\n" : "\" Nullable=\"false\" />\n";
    }
    for (const Navigation& nav : Navigations) {
        s += "        <NavigationProperty Name=\"";
        s += nav.name;
        s += "\" Relationship=\"Bench.Product_";
        s += nav.name;
        s += "\" FromRole=\"Product\" ToRole=\"Related\" />\n";
    }
    s += "      </EntityType>\n"
         "      <EntityType Name=\"Related\">\n"
         "        <Key><PropertyRef Name=\"ID\" /></Key>\n"
         "        <Property Name=\"ID\" Type=\"Edm.Int32\" Nullable=\"false\" />\n"
         "        <Property Name=\"Name\" Type=\"Edm.String\" Nullable=\"true\" />\n"
         "      </EntityType>\n";
    for (const Navigation& nav : Navigations) {
        s += "      <Association Name=\"Product_";
        s += nav.name;
        s += "\">\n        <End Role=\"Product\" Type=\"Bench.Product\" Multiplicity=\"";
        s += nav.many ? "1" : "*";
        s += "\" />\n        <End Role=\"Related\" Type=\"Bench.Related\" Multiplicity=\"";
        s += nav.many ? "*" : "0..1";
        s += "\" />\n      </Association>\n";
    }
    s += "      <EntityContainer Name=\"Service\" m:IsDefaultEntityContainer=\"true\">\n"
         "        <EntitySet Name=\"Products\" EntityType=\"Bench.Product\" />\n"
         "        <EntitySet Name=\"Related\" EntityType=\"Bench.Related\" />\n";
    for (const Navigation& nav : Navigations) {
        s += "        <AssociationSet Name=\"Product_";
        s += nav.name;
        s += "\" Association=\"Bench.Product_";
        s += nav.name;
        s += "\">\n          <End Role=\"Product\" EntitySet=\"Products\" />\n"
             "          <End Role=\"Related\" EntitySet=\"Related\" />\n"
             "        </AssociationSet>\n";
    }
    s += "      </EntityContainer>\n    </Schema>\n  </edmx:DataServices>\n</edmx:Edmx>\n";
    return s;
}

}  // namespace RealisticFeed
