// The streaming reader's contract, which every backend keeps: the events a document gives (names,
// namespaces, prefixes, attributes, runs of text), the documents it refuses, and a handler that
// throws.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "xml/XmlStreamReader.h"

namespace OData::Xml {
namespace {

// Transcript writes each event as text; the pieces of one run of text are joined first, since
// a backend may split a run anywhere.
class Transcript : public StreamHandler {
public:
    void startElement(const StreamElement& e) override {
        flush();
        out += "<" + name(e.prefix, e.namespaceUri, e.localName);
        for (const StreamAttribute& a : e.attributes)
            out += " " + name(a.prefix, a.namespaceUri, a.localName) + "='" + std::string(a.value) +
                   "'";
        for (const StreamNamespace& n : e.namespaces)
            out += " ns " + std::string(n.prefix) + "=" + std::string(n.uri);
        out += ">";
    }
    void endElement() override {
        flush();
        out += "</>";
    }
    void text(std::string_view utf8) override { run += utf8; }
    void boundary() override {
        flush();
        out += "|";
    }
    std::string done() {
        flush();
        return out;
    }

private:
    // The prefix and the namespace are each left out when empty. For an unbound prefix the local
    // name still holds the name as written, so q:b prints as "q=q:b", with no braces.
    static std::string name(std::string_view prefix, std::string_view uri, std::string_view local) {
        std::string s;
        if (!prefix.empty()) s += std::string(prefix) + "=";
        if (!uri.empty()) s += "{" + std::string(uri) + "}";
        return s + std::string(local);
    }
    // An empty run writes nothing, so an element without text shows no "[]".
    void flush() {
        if (!run.empty()) out += "[" + run + "]";
        run.clear();
    }
    std::string out;
    std::string run;
};

std::string transcript(std::string_view xml) {
    Transcript t;
    readStream(xml, t);
    return t.done();
}

TEST(XmlStreamReader, ReportsWhatTheDocumentHolds) {
    struct Case {
        const char* why;
        std::string xml;
        std::string expected;
    };
    const Case cases[] = {
        {"default and prefixed namespaces; declarations are no attributes but are reported "
         "apart, on the element that makes them",
         "<a xmlns='urn:a' xmlns:p='urn:p'><p:b p:x='1' y='2' xmlns:q='urn:q&amp;'/></a>",
         "<{urn:a}a ns =urn:a ns p=urn:p><p={urn:p}b p={urn:p}x='1' y='2' ns q=urn:q&></></>"},
        {"an unbound prefix keeps the name as written, without namespace", "<a><q:b q:z='1'/></a>",
         "<a><q=q:b q=q:z='1'></></>"},
        {"the xml prefix is always bound", "<a xml:base='http://h/'/>",
         "<a xml={http://www.w3.org/XML/1998/namespace}base='http://h/'></>"},
        {"references replaced in text and in attributes, '&' included",
         "<a v='&amp;&#38;&lt;x&gt;&quot;&apos;&#x263A;'>&amp;&#38;#38;&lt;&#65;&#x263A;</a>",
         "<a v='&&<x>\"'\xE2\x98\xBA'>[&&#38;<A\xE2\x98\xBA]</>"},
        {"attribute white space normalised; text keeps it, CR LF as LF, &#13; as CR",
         "<a v='x\ty\r\nz\nw'> l1\r\nl2&#13;\n </a>", "<a v='x y z w'>[ l1\nl2\r\n ]</>"},
        {"CDATA is text and joins the text around it", "<a>x<![CDATA[<y>&amp;]]>z</a>",
         "<a>[x<y>&amp;z]</>"},
        {"comments and processing instructions end a run of text, also outside the root",
         "<!--c--><a> <!--c--> x<?pi d?>y</a><!--c-->", "|<a>[ ]|[ x]|[y]</>|"},
        {"blank text between elements is reported", "<a>\n  <b/>\n</a>", "<a>[\n  ]<b></>[\n]</>"},
        {"a declaration naming another encoding changes nothing: the bytes are UTF-8",
         "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>", "<a>[\xC3\xA9]</>"},
    };
    for (const Case& c : cases) EXPECT_EQ(transcript(c.xml), c.expected) << c.why;
}

TEST(XmlStreamReader, LongTextArrivesWhole) {
    // 3 << 20 is 3145728 characters. The reader may deliver them in many pieces, and the
    // comparison fails if one is lost, repeated or cut off by other events.
    const std::string big(3 << 20, 'x');
    EXPECT_EQ(transcript("<a>" + big + "</a>"), "<a>[" + big + "]</>");
}

// Megabytes of text in characters of two, three and four bytes, so that wherever a backend cuts
// the document into pieces, some cut falls inside a character and some right after one.
TEST(XmlStreamReader, LongDocumentsOfMultiByteTextReadWhole) {
    std::string xml = "<a>", expected = "<a>";
    for (int i = 0; i < 120000; ++i) {
        const std::string text = "Sm\u00f8rrebr\u00f8d \u6771\u4eac\U0001F600" + std::to_string(i);
        xml += "<v>" + text + "</v>";
        expected += "<v>[" + text + "]</>";
    }
    xml += "</a>";
    expected += "</>";
    ASSERT_GT(xml.size(), 4u << 20);
    EXPECT_EQ(transcript(xml), expected);
}

TEST(XmlStreamReader, RefusesWhatIsNotAWellFormedDocumentWithoutEntities) {
    // The document with a zero byte is built with its length, 8, because a plain literal would end
    // at that byte and test "<a>" instead.
    const std::string cases[] = {
        "",
        "   ",
        "not xml",
        "<a>",
        "<a></b>",
        "<a/><b/>",
        "<a/>trailing",
        "<a>&undeclared;</a>",
        "<a v='&undeclared;'/>",
        "<a x='1' x='2'/>",
        "<!DOCTYPE a><a/>",
        "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM 'http://127.0.0.1:9/x.dtd'><a/>",
        std::string("<a>\0</a>", 8),
        "<a>\xFF</a>",
    };
    for (const std::string& xml : cases) {
        // A fresh transcript takes whatever events come before the refusal; they are not compared,
        // since a streaming reader may report some before it meets the error.
        Transcript t;
        try {
            readStream(xml, t);
            ADD_FAILURE() << "read: " << xml;
        } catch (const DocumentRefused& e) {
            EXPECT_EQ(e.message, u"Invalid xml") << xml;
            EXPECT_TRUE(e.stacktrace.empty()) << xml;
        }
    }
}

// The handler's own exception passes unchanged, and nothing is reported after it.
TEST(XmlStreamReader, AHandlerThatThrowsStopsTheRead) {
    struct Stopper : Transcript {
        void startElement(const StreamElement& e) override {
            if (e.localName == "stop") throw std::runtime_error("stopped");
            Transcript::startElement(e);
        }
    } stopper;
    try {
        readStream("<a><b/><stop/><c/></a>", stopper);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "stopped");
    }
    EXPECT_EQ(stopper.done(), "<a><b></>");
    // Also when the document would have failed later.
    EXPECT_THROW(readStream("<a><stop/><b></a>", stopper), std::runtime_error);
}

#ifdef __linux__
// RepeatedDocument is a document of more than 2 GiB that takes a few megabytes of memory: one
// page of element after element mapped again and again between a head and a tail page.
class RepeatedDocument {
public:
    static constexpr size_t Page = size_t{1} << 20;
    static constexpr std::string_view Tail = "</r>";

    explicit RepeatedDocument(size_t repeats) : repeats_(repeats) {
        file_ = memfd_create("repeated-document", 0);
        if (file_ < 0 || ftruncate(file_, 3 * Page) != 0) return;
        std::string pages(3 * Page, ' ');
        pages.replace(0, 3, "<r>");
        // One element fills the middle page exactly, so the pages join into a list of them.
        pages.replace(Page, 3, "<e>");
        pages.replace(Page + 3, Page - 7, Page - 7, 'y');
        pages.replace(2 * Page - 4, 4, "</e>");
        pages.replace(2 * Page, Tail.size(), Tail);
        if (pwrite(file_, pages.data(), pages.size(), 0) != static_cast<ssize_t>(pages.size()))
            return;
        size_ = (repeats_ + 2) * Page;
        void* area =
            mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED) return;
        base_ = static_cast<char*>(area);
        for (size_t i = 0; i < repeats_ + 2; ++i) {
            const off_t from = i == 0 ? 0 : i <= repeats_ ? Page : 2 * Page;
            if (mmap(base_ + i * Page, Page, PROT_READ, MAP_SHARED | MAP_FIXED, file_, from) ==
                MAP_FAILED)
                return;
        }
        ready_ = true;
    }
    ~RepeatedDocument() {
        if (base_) munmap(base_, size_);
        if (file_ >= 0) close(file_);
    }
    bool ready() const { return ready_; }
    std::string_view bytes() const { return {base_, (repeats_ + 1) * Page + Tail.size()}; }
    // textBytes: the text the document holds, the head page's blanks included.
    size_t textBytes() const { return (Page - 3) + repeats_ * (Page - 7); }

private:
    size_t repeats_;
    int file_ = -1;
    char* base_ = nullptr;
    size_t size_ = 0;
    bool ready_ = false;
};

// A feed of a million entries is more than 2 GiB: it reads to its end like a small one.
TEST(XmlStreamReader, ReadsADocumentOverTwoGibibytes) {
    const size_t repeats = (size_t{INT_MAX} + 1) / RepeatedDocument::Page + 16;
    const RepeatedDocument document(repeats);
    if (!document.ready()) GTEST_SKIP() << "no room to map the document: " << std::strerror(errno);
    ASSERT_GT(document.bytes().size(), size_t{INT_MAX});
    struct Counter : StreamHandler {
        size_t elements = 0, ends = 0, textBytes = 0;
        void startElement(const StreamElement&) override { ++elements; }
        void endElement() override { ++ends; }
        void text(std::string_view utf8) override { textBytes += utf8.size(); }
    } counter;
    readStream(document.bytes(), counter);
    EXPECT_EQ(counter.elements, repeats + 1);
    EXPECT_EQ(counter.ends, repeats + 1);
    EXPECT_EQ(counter.textBytes, document.textBytes());
}
#endif

TEST(XmlStreamReader, ResolvesBases) {
    struct Case {
        std::string base, reference, expected;
    };
    const Case cases[] = {
        {"", "Service.svc/", "Service.svc/"},
        {"http://h/svc/", "sub/", "http://h/svc/sub/"},
        {"http://h/svc/x", "../y/", "http://h/y/"},
        {"http://h/svc/", "https://other/", "https://other/"},
        {"http://h/svc/", "/abs/", "http://h/abs/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveBase(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

}  // namespace
}  // namespace OData::Xml
