// The XML document service: selection under bound prefixes, node operations, whitespace, the
// two errors, and hostile documents (entity expansion, deep nesting).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "model/Exception.h"
#include "model/Namespaces.h"
#include "model/Text.h"
#include "xml/XmlDocument.h"

namespace OData::Xml {
namespace {

// The tests count on this shape: three ids, two entries, and a first entry whose children are id,
// link, comment and content. The metadata prefix is written md here while the paths below say m,
// so a match shows that namespaces are compared and not prefixes.
const std::u16string Feed =
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    u"<feed xmlns=\"http://www.w3.org/2005/Atom\"\n"
    u"      xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\"\n"
    u"      xmlns:md=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\">\n"
    u"  <id>http://host/svc/Products</id>\n"
    u"  <entry>\n"
    u"    <id>http://host/svc/Products(1)</id>\n"
    u"    <link rel=\"edit\" href=\"Products(1)\"/>\n"
    u"    <!-- a comment between elements -->\n"
    u"    <content type=\"application/xml\">\n"
    u"      <md:properties>\n"
    u"        <d:Name md:type=\"Edm.String\"> </d:Name>\n"
    u"        <d:Note>\n  two\n  lines </d:Note>\n"
    u"        <d:Mixed>a<d:b>b</d:b>c</d:Mixed>\n"
    u"      </md:properties>\n"
    u"    </content>\n"
    u"  </entry>\n"
    u"  <entry><id>http://host/svc/Products(2)</id></entry>\n"
    u"</feed>\n";

// The prefixes default, m and d are not taken from the document; loadAtomDocument binds them for
// selection. The prefix nope is left unbound on purpose.
const XPath Entries(u"default:entry");
const XPath EntryId(u"default:id");
const XPath Properties(u"default:content/m:properties/d:*");
const XPath AllIds(u"//default:id");
const XPath Unbound(u"nope:entry");

TEST(XmlDocument, SelectsUnderTheAtomPrefixesInDocumentOrder) {
    XmlDocument doc = loadAtomDocument(Feed);
    std::vector<XmlNode> ids = doc.select(AllIds);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].text(), u"http://host/svc/Products");
    EXPECT_EQ(ids[2].text(), u"http://host/svc/Products(2)");
    std::vector<XmlNode> entries = doc.root().select(Entries);
    ASSERT_EQ(entries.size(), 2u);
    // A relative path starts at the node it is evaluated on.
    EXPECT_EQ(entries[1].selectFirst(EntryId).text(), u"http://host/svc/Products(2)");
    // The path ends in a child step, so it finds Name, Note and Mixed but not the d:b nested
    // inside Mixed.
    std::vector<XmlNode> properties = entries[0].select(Properties);
    ASSERT_EQ(properties.size(), 3u);
    EXPECT_EQ(properties[0].name(), u"d:Name");
    EXPECT_EQ(properties[0].localName(), u"Name");
    EXPECT_EQ(properties[0].namespaceUri(), Ns::Data);
}

TEST(XmlDocument, AttributesAreFoundByTheirNameAsWritten) {
    XmlDocument doc = loadAtomDocument(Feed);
    XmlNode name = doc.root().select(Entries)[0].select(Properties)[0];
    // The document writes the metadata namespace as "md": "m:type" is not its written name.
    EXPECT_EQ(name.attribute(u"md:type"), std::optional<std::u16string>(u"Edm.String"));
    EXPECT_FALSE(name.attribute(u"m:type").has_value());
    EXPECT_FALSE(name.attribute(u"type").has_value());
    // Index 1 is the link only because the blank text between the elements is dropped; otherwise
    // the index would shift.
    XmlNode link = doc.root().select(Entries)[0].children()[1];
    EXPECT_EQ(link.requireAttribute(u"href"), u"Products(1)");
    auto attributes = link.attributes();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0], std::make_pair(std::u16string(u"rel"), std::u16string(u"edit")));
    EXPECT_EQ(doc.root().attribute(u"xmlns:md"), std::optional<std::u16string>(Ns::Metadata));
    try {
        // attribute answers a missing name with an empty optional, while requireAttribute raises a
        // ComError with the Pointer result.
        link.requireAttribute(u"title");
        ADD_FAILURE() << "a missing attribute was answered";
    } catch (const ComError& e) {
        EXPECT_EQ(e.hresult, HResult::Pointer);
    }
}

TEST(XmlDocument, DropsBlankTextBetweenNodesAndKeepsLeafValuesExactly) {
    XmlDocument doc = loadAtomDocument(Feed);
    XmlNode entry = doc.root().select(Entries)[0];
    std::vector<XmlNode> children = entry.children();
    ASSERT_EQ(children.size(), 4u);  // id, link, comment, content: no blank text between
    EXPECT_EQ(children[2].type(), NodeType::Comment);
    EXPECT_EQ(children[2].name(), u"#comment");
    for (const XmlNode& child : doc.root().children()) EXPECT_EQ(child.type(), NodeType::Element);
    std::vector<XmlNode> properties = entry.select(Properties);
    // A single blank is the whole value of this element, so it is data and must survive, unlike
    // the line breaks and indents between elements.
    EXPECT_EQ(properties[0].text(), u" ");
    ASSERT_EQ(properties[0].children().size(), 1u);
    EXPECT_EQ(properties[0].firstChild().type(), NodeType::Text);
    EXPECT_EQ(properties[1].text(), u"\n  two\n  lines ");
    // text joins the text of all descendants in order: a, then b from the nested element, then c.
    // The three children are text, element, text.
    EXPECT_EQ(properties[2].text(), u"abc");
    EXPECT_EQ(properties[2].children().size(), 3u);
}

// Calls on a null node give empty results instead of failing, so a chain such as select, first
// match, text needs no check at each step.
TEST(XmlDocument, NullNodesAnswerEmptyResults) {
    XmlNode none;
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(none.type(), NodeType::None);
    EXPECT_EQ(none.name(), u"");
    EXPECT_EQ(none.text(), u"");
    EXPECT_FALSE(none.attribute(u"href").has_value());
    EXPECT_TRUE(none.children().empty());
    EXPECT_TRUE(none.select(Entries).empty());
    EXPECT_TRUE(none.firstChild().isNull());
    XmlDocument doc = loadAtomDocument(Feed);
    // The second entry has an id but no content, so the path finds nothing and selectFirst gives a
    // null node.
    EXPECT_TRUE(doc.root().select(Entries)[1].selectFirst(Properties).isNull());
}

TEST(XmlDocument, StaysUsableAfterAMove) {
    XmlDocument first = loadAtomDocument(Feed);
    // This node is taken before the move and must still read its entry afterwards, with the tree
    // now owned by the second document.
    XmlNode entry = first.root().select(Entries)[0];
    XmlDocument second = std::move(first);
    EXPECT_EQ(entry.selectFirst(EntryId).text(), u"http://host/svc/Products(1)");
    EXPECT_EQ(second.select(AllIds).size(), 3u);
    EXPECT_TRUE(first.root().isNull());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_TRUE(first.select(AllIds).empty());
}

TEST(XmlDocument, AnUnboundPrefixIsAFailingCall) {
    XmlDocument doc = loadAtomDocument(Feed);
    try {
        doc.select(Unbound);
        ADD_FAILURE() << "an unbound prefix was answered";
    } catch (const ComError& e) {
        EXPECT_EQ(e.hresult, HResult::Fail);
    }
    // The same XPath object that has just failed now finds both entries: the bindings belong to
    // the document, not to the path, and a failed evaluation does not spoil the path.
    doc.setSelectionNamespaces({{u"nope", Ns::Atom}});
    EXPECT_EQ(doc.root().select(Unbound).size(), 2u);
}

TEST(XmlDocument, CompilesEachPathOnceForEveryThread) {
    // A path of its own, not used before, so that the eight threads can compete for its first
    // compilation.
    XPath path(u"//default:entry/default:id");
    std::vector<const CompiledXPath*> seen(8);
    std::vector<std::thread> threads;
    // The vector has its full size beforehand and each thread writes only its own element, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &path.compiled(); });
    for (auto& t : threads) t.join();
    for (const CompiledXPath* compiled : seen) EXPECT_EQ(compiled, seen[0]);
    // Documents on several threads evaluate the shared compiled form at once.
    std::vector<size_t> counts(4);
    // The joined threads must be removed first, since joining them again in the second loop would
    // throw.
    threads.clear();
    for (size_t i = 0; i < counts.size(); ++i)
        threads.emplace_back([&, i] {
            // Each round parses a document of its own and shares only the path. The feed's own id
            // is not under an entry, so a round finds 2 and 50 rounds give 100.
            for (int n = 0; n < 50; ++n) counts[i] += loadAtomDocument(Feed).select(path).size();
        });
    for (auto& t : threads) t.join();
    for (size_t count : counts) EXPECT_EQ(count, 100u);
}

// The cases are empty input, plain words, a feed cut in half, crossed tags, an undeclared entity
// and two root elements. Each must give the same message and code 0, with the refused text
// returned unchanged in stacktrace.
TEST(XmlDocument, RefusesTextThatIsNotWellFormedWithTheTextAsStackTrace) {
    const std::u16string cases[] = {
        u"",           u"not xml at all",      Feed.substr(0, Feed.size() / 2),
        u"<a><b></a>", u"<a>&undeclared;</a>", u"<a/><b/>",
    };
    for (const std::u16string& text : cases) {
        try {
            loadAtomDocument(text);
            ADD_FAILURE() << "accepted: " << toUtf8(text);
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, Message::InvalidXml);
            EXPECT_EQ(e.stacktrace, text);
            EXPECT_EQ(e.code, 0);
        }
    }
}

TEST(XmlDocument, BytesFollowTheirEncodingDeclarationAndTextDoesNot) {
    // E9 is é in ISO-8859-1 but not valid UTF-8 in this place. Despite their names, the Utf8
    // loaders therefore have to follow the declaration.
    std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>";
    EXPECT_EQ(loadAtomDocumentUtf8(latin1).root().text(), u"caf\u00E9");
    EXPECT_EQ(loadMetadataDocumentUtf8(latin1).root().text(), u"caf\u00E9");
    // Text is already decoded: the declaration no longer describes it.
    std::u16string text = u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\u00E9 \u0416</a>";
    // The letter U+0416 does not exist in ISO-8859-1, so it could not come through if the
    // declaration were applied to the text.
    EXPECT_EQ(loadAtomDocument(text).root().text(), u"caf\u00E9 \u0416");
    // A leading byte order mark is skipped and does not count as content before the root.
    std::u16string bom = u"\uFEFF<a>x</a>";
    EXPECT_EQ(loadMetadataDocument(bom).root().text(), u"x");
}

TEST(XmlDocument, ReadsTheLatin1FeedOfTheCorpusFromItsBytes) {
    // Opened in binary mode because the loader has to see the bytes exactly as stored to apply
    // their declared encoding.
    std::ifstream in(
        std::string(KORVATH_SHARED_DIR) + "/corpus/atom/o4j_netflix_titles_iso8859.xml",
        std::ios::binary);
    if (!in) GTEST_SKIP() << "corpus absent";
    std::ostringstream content;
    content << in.rdbuf();
    std::string bytes = content.str();
    XmlDocument doc = loadAtomDocumentUtf8(bytes);
    EXPECT_EQ(doc.root().select(Entries).size(), 1u);
}

// Raw bytes in any encoding the parser knows are given to it as UTF-8 after a conversion.
TEST(XmlDocument, RawBytesAreConvertedByTheirMarkOrDeclaration) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes; as a plain literal the string would end at the first of
    // them.
    const std::string le = "\xFF\xFE<\0a\0>\0\xE9\0\xAC\x20<\0/\0a\0>\0"s;
    const std::string be = "\xFE\xFF\0<\0a\0>\0\xE9\x20\xAC\0<\0/\0a\0>"s;
    std::string noMark;
    // Adding a zero byte after each character turns the text into little-endian UTF-16 without a
    // mark.
    for (char c : "<?xml version='1.0'?><a>\xE9</a>"s) noMark += {c, '\0'};
    // The euro sign U+20AC has a high byte other than zero, so the loop above cannot make it. Its
    // two bytes go in before the last 8, which are the four characters of the end tag.
    noMark.insert(noMark.size() - 8, "\xAC\x20"s);
    // In windows-1252 the byte 80 is the euro sign, so all five inputs spell the same two
    // characters.
    const std::string cp1252 = "<?xml version='1.0' encoding='windows-1252'?><a>\xE9\x80</a>";
    for (const std::string& bytes :
         {le, be, noMark, cp1252, "\xEF\xBB\xBF<a>\xC3\xA9\xE2\x82\xAC</a>"s}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(loadMetadataDocumentUtf8(bytes).root().text(), u"\u00E9\u20AC");
        EXPECT_EQ(loadAtomDocumentUtf8(bytes).root().text(), u"\u00E9\u20AC");
    }
    // An unknown encoding name, or a byte above 7F in a document declared as ASCII, must be
    // refused and not replaced by some other character.
    for (const std::string& bytes : {"<?xml version='1.0' encoding='no-such-charset'?><a/>"s,
                                     "<?xml version='1.0' encoding='us-ascii'?><a>\xE9</a>"s}) {
        EXPECT_THROW(loadMetadataDocumentUtf8(bytes), Exception);
    }
}

// For count 2 and prefix a this gives a0='v>' a1='v>', each with a blank in front. The > inside
// the quotes must not be taken for the end of the tag. A prefix such as xmlns:p makes the same
// text a row of namespace declarations.
std::u16string attributes(int count, const std::u16string& prefix) {
    std::u16string text;
    for (int i = 0; i < count; ++i) text += u" " + prefix + fromUtf8(std::to_string(i)) + u"='v>'";
    return text;
}

// Without content the element closes itself; with content it is wrapped around it, so nested calls
// build nested elements.
std::u16string element(const std::u16string& name, int count, const std::u16string& prefix,
                       const std::u16string& content = u"") {
    std::u16string text = u"<" + name + attributes(count, prefix);
    return text + (content.empty() ? u"/>" : u">" + content + u"</" + name + u">");
}

// The bounds are counted, not timed: one over either is refused with its own message, the
// bound itself reads, and markup that only looks like attributes counts for nothing.
TEST(XmlDocument, AttributesAndNamespacesInForceAreBounded) {
    // Looks like a start tag with 1500 quoted values, more than the 1000 attributes allowed, and
    // is placed only where markup is not read as tags.
    const std::u16string quotes = u"<x " + std::u16string(3000, u'"') + u">";
    // The limits are 1000 attributes on an element and 100 namespace declarations in force. Nested
    // 60 + 40 reads and 60 + 41 is refused, while siblings with 60 each never have more than 60 in
    // force. In the mixed case 950 + 51 = 1001 breaks the attribute limit although only 51 are
    // declarations.
    struct Case {
        const char* why;
        std::u16string text;
        const std::u16string* refusal;  // null: the document reads
    } cases[] = {
        {"at the bound", element(u"a", 1000, u"a"), nullptr},
        {"one over", element(u"a", 1001, u"a"), &TooManyAttributes},
        {"50,000", element(u"a", 50000, u"a"), &TooManyAttributes},
        {"declarations count as attributes",
         u"<a" + attributes(950, u"a") + attributes(51, u"xmlns:n") + u"/>", &TooManyAttributes},
        {"namespaces nested to the bound",
         element(u"a", 60, u"xmlns:p", element(u"b", 40, u"xmlns:q")), nullptr},
        {"nested one over", element(u"a", 60, u"xmlns:p", element(u"b", 41, u"xmlns:q")),
         &TooManyNamespaces},
        {"siblings are not in force together",
         element(u"a", 0, u"", element(u"b", 60, u"xmlns:p") + element(u"c", 60, u"xmlns:p")),
         nullptr},
        {"a closed element's declarations leave with it",
         element(u"a", 50, u"xmlns:p",
                 element(u"b", 50, u"xmlns:q", u"<c/>") + element(u"d", 50, u"xmlns:q")),
         nullptr},
        {"quotes in a comment, character data, a processing instruction and text",
         u"<a><!--" + quotes + u"--><![CDATA[" + quotes + u"]]><?pi " + quotes + u"?>" +
             std::u16string(3000, u'"') + u"</a>",
         nullptr},
        {"a document type declaration", u"<!DOCTYPE a><a/>", &Message::InvalidXml},
    };
    for (const Case& c : cases) {
        // Both ways in are tried, decoded text and UTF-8 bytes, and both must report the same
        // refusal.
        for (bool fromText : {true, false}) {
            try {
                XmlDocument doc =
                    fromText ? loadMetadataDocument(c.text) : loadAtomDocumentUtf8(toUtf8(c.text));
                EXPECT_FALSE(c.refusal) << c.why << " was read";
            } catch (const Exception& e) {
                // Must be an ASSERT: the next line dereferences the pointer, which is null for a
                // document that should read.
                ASSERT_TRUE(c.refusal) << c.why << ": " << toUtf8(e.message);
                EXPECT_EQ(e.message, *c.refusal) << c.why;
                // Also holds for the byte input, whose text is reported in decoded form.
                EXPECT_EQ(e.stacktrace, c.text) << c.why;
            }
        }
    }
}

// Hostile documents are refused by their document type declaration before a parser sees them;
// what bounds the work is the refusal, not a time limit. (The external entities, with probes of
// the file system and the network, are in XmlExternalEntityTest.cpp.)
TEST(XmlDocument, EntityExpansionIsRefused) {
    std::u16string laughs = u"<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    std::u16string previous = u"lol";
    // Each entity refers ten times to the one before, so lol1 stands for 10 copies of lol and lol9
    // for 10 to the power of 9, about three billion characters from a very short document.
    for (int i = 1; i <= 9; ++i) {
        std::u16string name = u"lol" + fromUtf8(std::to_string(i));
        laughs += u"<!ENTITY " + name + u" \"";
        for (int k = 0; k < 10; ++k) laughs += u"&" + previous + u";";
        laughs += u"\">";
        previous = name;
    }
    laughs += u"]><lolz>&lol9;</lolz>";
    try {
        loadAtomDocument(laughs);
        ADD_FAILURE() << "entity declarations were accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, Message::InvalidXml);
    }
}

TEST(XmlDocument, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::u16string deep;
    for (int i = 0; i < 100000; ++i) deep += u"<a>";
    // Copied before the end tags are added. The closed text is well formed, so only its depth can
    // be the reason to refuse it; the open one ends with 100,000 elements unclosed. Both must end
    // in an ordinary Exception and not in a crash.
    std::u16string open = deep;
    for (int i = 0; i < 100000; ++i) deep += u"</a>";
    for (const std::u16string* text : {&deep, &open}) {
        try {
            loadAtomDocument(*text);
            ADD_FAILURE() << "a document nested 100,000 deep was read";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, Message::InvalidXml);
        }
    }
}

}  // namespace
}  // namespace OData::Xml
