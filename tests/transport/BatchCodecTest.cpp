/*
 * Checks the batch codec in both directions: lists of requests are built into multipart text, and
 * multipart answers are split into parts with status, headers and body. Build results are compared
 * with literal text or with golden files, and the UTF-16 path is held against the direct UTF-8
 * path. Split results are compared with hand-written answers and with a corpus of stored ones,
 * both as decoded text and as received bytes. The tests share only constants and small helpers, so
 * they can run in any order. Those that read the shared folder skip when its files are absent; the
 * others carry their input with them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "model/Exception.h"
#include "model/Text.h"
#include "transport/BatchCodec.h"
#include "transport/TransportText.h"

namespace OData {
namespace {

const std::u16string ServiceUrl = u"http://example.test:80/svc/";
const std::u16string Accept = u"application/atom+xml,application/xml";

// The entry the compiler writes for an update of Rating and Name, exactly as compiled.
const std::u16string UpdateBody =
    u"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><entry "
    u"xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
    u"xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\" "
    u"xmlns=\"http://www.w3.org/2005/Atom\">\n<title />\n<author><name /></author>\n"
    u"<updated>2026-12-22T18:00:00Z</updated>\n<id/>\n<content "
    u"type=\"application/xml\"><m:properties>\n<d:Rating m:type=\"Edm.Int32\" >5</d:Rating>\n"
    u"<d:Name m:type=\"Edm.String\" >Milk golden</d:Name>\n</m:properties></content></entry>\n";

// Takes its arguments by value and moves them into the aggregate, whose last member stays empty.
// The method and the address travel together in `line`, as in "PUT Products(1)".
HttpRequest request(std::u16string line, HeaderMap headers, std::u16string body = u"") {
    return HttpRequest{std::move(line), std::move(headers), std::move(body), std::nullopt};
}

// The mixed batch: an update and a delete in one change set, then a read.
std::vector<HttpRequest> mixedBatch() {
    // The order matters: the two writes stand next to each other and so share a change set, and
    // the read after them ends it. Content-length is the size of the UTF-8 form, because that is
    // what goes over the wire, not the number of UTF-16 units.
    return {request(u"PUT Products(1)",
                    {{u"Accept", Accept},
                     {u"Content-ID", u"1"},
                     {u"Content-Type", u"application/atom+xml;type=entry"},
                     {u"Content-length",
                      appendInt(u"", static_cast<int32_t>(toUtf8(UpdateBody).size()))}},
                    UpdateBody),
            request(u"DELETE Products(0)",
                    {{u"Accept", Accept}, {u"Content-ID", u"2"}, {u"If-Match", u"*"}}),
            request(u"GET Products?%24top=2", {{u"Accept", Accept}, {u"Content-ID", u"3"}})};
}

// Reads a file below the shared folder, or gives empty text when it cannot be opened. Callers take
// empty text as "folder absent", so an empty file counts as a missing one too.
std::string sharedFile(const std::string& relative) {
    const std::filesystem::path path = std::filesystem::path(KORVATH_SHARED_DIR) / relative;
    // Binary mode keeps the line ends as stored; a translation of CRLF would spoil the byte
    // comparisons.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BatchBuild, MixedBatchMatchesTheGoldenBytesInBothForms) {
    // Each golden file is compared twice, with the UTF-16 text encoded afterwards and with the
    // text built as UTF-8 at once, so a difference between the two paths shows up here as well.
    for (auto [file, form] :
         {std::pair{"golden/batch-mixed-absolute.txt", BatchUriForm::Absolute},
          std::pair{"golden/batch-mixed-relative.txt", BatchUriForm::Relative}}) {
        const std::string golden = sharedFile(file);
        // GTEST_SKIP returns from the whole test, so a missing first file also leaves the second
        // form unchecked.
        if (golden.empty()) GTEST_SKIP() << "shared folder absent: " << file;
        EXPECT_EQ(toUtf8(BatchCodec::build(mixedBatch(), ServiceUrl, form)), golden) << file;
        EXPECT_EQ(BatchCodec::buildUtf8(mixedBatch(), ServiceUrl, form), golden) << file;
    }
}

TEST(BatchBuild, ReadOnlyBatchHasNoChangeSet) {
    const std::vector<HttpRequest> reads = {
        request(u"GET Products", {{u"Accept", Accept}}),
        request(u"GET  Categories(1)", {}),  // further blanks after the method stay
    };
    // The boundary is a fixed text, so the whole body can be compared literally. The CRLF in front
    // of each later delimiter belongs to the delimiter, which is why a part without a body shows
    // two line ends after its blank line's own.
    const std::u16string expected =
        u"--batch_36522ad7-fc75-4b56-8c71-56071383e77b\r\n"
        u"Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n"
        u"GET http://example.test:80/svc/Products HTTP/1.1\r\n"
        u"Accept: application/atom+xml,application/xml\r\n\r\n"
        u"\r\n--batch_36522ad7-fc75-4b56-8c71-56071383e77b\r\n"
        u"Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n"
        u"GET  http://example.test:80/svc/Categories(1) HTTP/1.1\r\n\r\n"
        u"\r\n--batch_36522ad7-fc75-4b56-8c71-56071383e77b--\r\n";
    EXPECT_EQ(BatchCodec::build(reads, ServiceUrl, BatchUriForm::Absolute), expected);
}

TEST(BatchBuild, ChangeOnlyBatchKeepsReferencesRelativeAndContentLengthLast) {
    // The second request addresses the result of the first through its Content-ID, as $1. Such a
    // reference must not get the service root in front, even in the absolute form, because it
    // would then name a resource instead of the earlier request. Content-length is listed first
    // here but expected last among the headers.
    const std::vector<HttpRequest> changes = {
        request(u"POST Categories",
                {{u"Content-length", u"3"},
                 {u"Content-ID", u"1"},
                 {u"Content-Type", u"application/atom+xml"}},
                u"<a>"),
        request(u"PUT $1/$links/Products", {{u"Content-ID", u"2"}}, u"<b>"),
    };
    // The change set is a multipart body nested in one part of the batch: its own closing
    // delimiter comes first, then an empty line, then the closing delimiter of the batch.
    const std::u16string expected =
        u"--batch_36522ad7-fc75-4b56-8c71-56071383e77b\r\n"
        u"Content-Type: multipart/mixed; "
        u"boundary=changeset_77162fcd-b8da-41ac-a9f8-9357efbbd621\r\n"
        u"\r\n"
        u"--changeset_77162fcd-b8da-41ac-a9f8-9357efbbd621\r\n"
        u"Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n"
        u"POST http://example.test:80/svc/Categories HTTP/1.1\r\n"
        u"Content-ID: 1\r\nContent-Type: application/atom+xml\r\nContent-length: 3\r\n\r\n<a>"
        u"\r\n--changeset_77162fcd-b8da-41ac-a9f8-9357efbbd621\r\n"
        u"Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n"
        u"PUT $1/$links/Products HTTP/1.1\r\nContent-ID: 2\r\n\r\n<b>"
        u"\r\n--changeset_77162fcd-b8da-41ac-a9f8-9357efbbd621--\r\n"
        u"\r\n--batch_36522ad7-fc75-4b56-8c71-56071383e77b--\r\n";
    EXPECT_EQ(BatchCodec::build(changes, ServiceUrl, BatchUriForm::Absolute), expected);
}

TEST(BatchBuild, ReadsBetweenChangesOpenNewChangeSetsAndEmptyListGivesEmptyBody) {
    // PUT opens a change set, GET closes it, and MERGE and DELETE share a second one. That makes
    // two sets and four application/http parts.
    const std::vector<HttpRequest> list = {request(u"PUT A", {}), request(u"GET B", {}),
                                           request(u"MERGE C", {}), request(u"DELETE D", {})};
    const std::u16string body = BatchCodec::build(list, ServiceUrl, BatchUriForm::Relative);
    // Counts occurrences by searching again one unit after each hit, so overlapping matches would
    // count too.
    const auto count = [&body](std::u16string_view what) {
        size_t n = 0;
        for (size_t at = body.find(what); at != std::u16string::npos; at = body.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(u"boundary=changeset_"), 2u);
    // Both sets use the same boundary text, so each must be closed before the next one opens; two
    // closing delimiters show that.
    EXPECT_EQ(count(u"--changeset_77162fcd-b8da-41ac-a9f8-9357efbbd621--"), 2u);
    EXPECT_EQ(count(u"Content-Type: application/http"), 4u);  // each part once
    // Every CRLF contains one LF, so equal counts mean that no LF stands without its CR. This
    // works because none of the four requests has a body that could bring its own line ends.
    EXPECT_EQ(count(u"\n"), count(u"\r\n"));                  // no bare LF in the framing
    EXPECT_TRUE(
        body.ends_with(u"--changeset_77162fcd-b8da-41ac-a9f8-9357efbbd621--\r\n\r\n"
                       u"--batch_36522ad7-fc75-4b56-8c71-56071383e77b--\r\n"));
    // No requests means no text at all, not even a closing delimiter.
    EXPECT_EQ(BatchCodec::build({}, ServiceUrl, BatchUriForm::Absolute), u"");
}

TEST(BatchBuild, DirectUtf8FormEqualsTheEncodedText) {
    // The texts need two, three and four bytes per character in UTF-8 (U+00E9, U+20AC, U+1F600),
    // and the body holds a lone surrogate. The direct encoder must treat all of them as toUtf8
    // does, in lines, headers and bodies.
    const std::vector<HttpRequest> list = {
        request(u"PUT Caf\u00E9s(1)", {{u"X-Name", u"\u20AC \U0001F600"}}, u"<a>\u00FC\xD800x</a>"),
        request(u"GET Items?$filter=Name eq '\u00E9'", {}),
    };
    for (auto form : {BatchUriForm::Absolute, BatchUriForm::Relative}) {
        const std::string direct = BatchCodec::buildUtf8(list, ServiceUrl, form);
        EXPECT_EQ(direct, toUtf8(BatchCodec::build(list, ServiceUrl, form)));
        // Equality alone would also hold if both paths dropped the character, so the two bytes of
        // U+00E9 are looked for as well.
        EXPECT_NE(direct.find("\xC3\xA9"), std::string::npos);
    }
}

TEST(BatchBuild, LineBreaksInLinesOrHeadersAreRefused) {
    // The break is tried in a request line, a header value, a header name and a later request, as
    // CRLF and as LF alone. Written out, "v\r\nX-Evil: 1" would read as two headers, since the
    // framing is made of lines. One bad request refuses the whole list.
    const std::vector<std::vector<HttpRequest>> bad = {
        {request(u"GET A\r\nGET B", {})},
        {request(u"GET A", {{u"X-Name", u"v\r\nX-Evil: 1"}})},
        {request(u"GET A", {{u"X-Name\n", u"v"}})},
        {request(u"PUT A", {}), request(u"GET B\n", {})},
    };
    for (const auto& requests : bad) {
        try {
            BatchCodec::build(requests, ServiceUrl, BatchUriForm::Absolute);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            // The message is compared too, so an Exception raised for some other reason does not
            // pass as this refusal.
            EXPECT_EQ(e.message, Wire::LineBreakInRequest);
        }
    }
    // A body is written as compiled, line breaks included.
    EXPECT_NO_THROW(
        BatchCodec::build({request(u"PUT A", {}, u"a\r\nb")}, ServiceUrl, BatchUriForm::Absolute));
}

TEST(BatchBuild, TheRootsQueryGoesOnEveryRequestOfTheService) {
    // The root names port 80 while the full links below leave it out. They must still count as
    // lying below the root, because 80 is the default port of http.
    const std::u16string root = u"http://h:80/svc/";
    // The query is joined with "?" when the line has none yet and with "&" otherwise. Whether it
    // is already there is decided on the whole parameter: "sap-client=1000" begins with
    // "sap-client=100" but does not count as it.
    const std::u16string query = u"sap-client=100";
    struct Case {
        std::u16string line, expected;
    } cases[] = {
        {u"GET $metadata", u"GET $metadata?sap-client=100"},
        {u"GET Products?$top=1", u"GET Products?$top=1&sap-client=100"},
        {u"MERGE Products(1)", u"MERGE Products(1)?sap-client=100"},
        {u"PUT $1/$links/Category", u"PUT $1/$links/Category?sap-client=100"},
        // Links the service wrote in full: below the root they get it too, once.
        {u"GET http://h/svc/Products?$skiptoken=6",
         u"GET http://h/svc/Products?$skiptoken=6&sap-client=100"},
        {u"GET http://h/svc/Products?$skiptoken=6&sap-client=100",
         u"GET http://h/svc/Products?$skiptoken=6&sap-client=100"},
        {u"GET http://h/svc/Products?sap-client=100", u"GET http://h/svc/Products?sap-client=100"},
        // Another value of the same name is another query.
        {u"GET Products?sap-client=1000", u"GET Products?sap-client=1000&sap-client=100"},
        // Outside the root the query means nothing.
        {u"GET http://other/elsewhere/Photo", u"GET http://other/elsewhere/Photo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf8(BatchCodec::withServiceQuery(c.line, root, query)), toUtf8(c.expected));
    }
    // A root without a query leaves the line as it is, with no stray "?" at its end.
    EXPECT_EQ(BatchCodec::withServiceQuery(u"GET Products", root, u""), u"GET Products");
}

TEST(BatchSplit, BoundaryParameterIsReadAsMimeDefinesIt) {
    // The parameter name is matched in any case and with blanks around "=". Quotes let the value
    // hold blanks and semicolons, so "a;b" is not cut at the semicolon. A missing or empty
    // parameter gives empty text, and an unterminated quote runs to the end.
    struct Case {
        std::u16string contentType, boundary;
    } cases[] = {
        {u"multipart/mixed; boundary=batch_1", u"batch_1"},
        {u"multipart/mixed;boundary=batch_1", u"batch_1"},
        {u"multipart/mixed; boundary=\"batch 1\"", u"batch 1"},
        {u"multipart/mixed; boundary=\"a;b\"; charset=utf-8", u"a;b"},
        {u"multipart/mixed; boundary=x; charset=utf-8", u"x"},
        {u"multipart/mixed; BOUNDARY = x ", u"x"},
        {u"multipart/mixed; charset=utf-8", u""},
        {u"multipart/mixed; boundary=", u""},
        {u"multipart/mixed; boundary=\"unterminated", u"unterminated"},
        {u"text/plain", u""},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BatchCodec::boundaryOf(c.contentType), c.boundary) << toUtf8(c.contentType);
    }
}

// One stored answer, named relative to corpus/batch/, and what splitting it must give. The length
// of `statuses` is also the expected number of parts.
struct CorpusCase {
    const char* file;
    const char16_t* boundary;  // from the answer's Content-Type (see the corpus README)
    std::vector<int32_t> statuses;
};

// Worked out by reading each file: change-set operations first, in answer order.
const CorpusCase corpusCases[] = {
    {"olingo_batch_response.batch", u"batch_123", {204, 201, 200}},
    {"olingo_response_additional_line_ending.batch", u"batch_123", {500}},
    {"olingo_response_lines_in_body_win.batch", u"batch_123", {500}},
    {"sodc_wcfds_link_response.batch",
     u"batchresponse_df299f6b-7d46-4538-b2d2-ee985c57e713",
     {204}},
    {"sodc_wcfds_multiple_updates_response.batch",
     u"batchresponse_1953119e-e88e-457e-9c1e-5a7f808d53b5",
     {201, 201, 201}},
    {"sodc_wcfds_partial_failures_response.batch",
     u"batchresponse_8c752040-e9e9-40d4-9603-064cd7e7a0a4",
     {500}},
};

// Removes every CR, in bodies as well as in the framing, to give the form with LF only.
std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The olingo answers were written with CRLF (their Content-Length counts two bytes per line end)
// but are stored with LF; this gives them back their CRLF form.
std::string withCarriageReturns(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR is added only where the LF lacks one, so "a\nb\r\n" becomes "a\r\nb\r\n" and a
        // second pass changes nothing. The test for i == 0 comes first because it keeps text[i -
        // 1] inside the string.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

TEST(BatchSplit, EveryCorpusResponseSplitsIntoItsParts) {
    for (const auto& c : corpusCases) {
        const std::string raw = sharedFile(std::string("corpus/batch/") + c.file);
        if (raw.empty()) GTEST_SKIP() << "shared folder absent";
        // Line ends as received, with LF only, and with CRLF only.
        for (const std::string& bytes :
             {raw, withoutCarriageReturns(raw), withCarriageReturns(raw)}) {
            std::vector<HttpResponse> responses;
            // The returned count and the filled vector are checked separately, since a caller may
            // rely on either.
            EXPECT_EQ(BatchCodec::split(fromUtf8(bytes), c.boundary, responses), c.statuses.size())
                << c.file;
            std::vector<int32_t> statuses;
            for (const auto& r : responses) statuses.push_back(r.status);
            EXPECT_EQ(statuses, c.statuses) << c.file;
            // Where a part declares its length, the body read must be exactly that long.
            if (bytes != withCarriageReturns(bytes)) continue;  // lengths count CRLF line ends
            // Only forms in which every LF has its CR get this far. In an LF form a body is one
            // byte shorter per line end than its Content-Length says, so the comparison would fail
            // for a correct split.
            for (const auto& r : responses) {
                const std::u16string* length = findHeader(r.headers, u"Content-Length");
                if (length == nullptr) continue;
                // The body is held as UTF-16 while the header counts bytes, so it is encoded again
                // before measuring.
                EXPECT_EQ(toUtf8(r.body).size(), static_cast<size_t>(leadingInt(*length)))
                    << c.file;
            }
        }
    }
}

TEST(BatchSplit, CorpusPartsCarryTheirHeadersAndBodies) {
    const std::string raw = sharedFile("corpus/batch/sodc_wcfds_multiple_updates_response.batch");
    if (raw.empty()) GTEST_SKIP() << "shared folder absent";
    std::vector<HttpResponse> responses;
    BatchCodec::split(fromUtf8(raw), u"batchresponse_1953119e-e88e-457e-9c1e-5a7f808d53b5",
                      responses);
    // ASSERT rather than EXPECT, because the loop below indexes three parts.
    ASSERT_EQ(responses.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const HttpResponse& r = responses[static_cast<size_t>(i)];
        // Content-ID runs from 1 to 3 and the product number in Location from 1118 to 1120, so
        // parts in the wrong order or headers taken from a neighbour would show.
        EXPECT_EQ(r.headers.at(u"Content-ID"), appendInt(u"", i + 1));
        EXPECT_EQ(
            r.headers.at(u"Location"),
            appendInt(
                u"http://nrkdt66337/Temporary_Listen_Addresses/SimpleODataTestService275/Products(",
                1118 + i) +
                u")");
        // The first and last characters show that neither the blank line after the headers nor the
        // line end before the next delimiter has slipped into the body.
        EXPECT_TRUE(r.body.starts_with(u"<?xml")) << i;
        EXPECT_TRUE(r.body.ends_with(u"</entry>")) << i;
    }

    const std::string olingo = sharedFile("corpus/batch/olingo_batch_response.batch");
    // Emptied so that the indexes below count from the first part of the second answer.
    responses.clear();
    BatchCodec::split(fromUtf8(olingo), u"batch_123", responses);
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0].body, u"");
    EXPECT_EQ(responses[1].headers.at(u"Content-Id"), u"2");
    // Comparing addresses shows that findHeader ignores case and returns the stored value itself,
    // not another entry or a copy.
    EXPECT_EQ(findHeader(responses[1].headers, u"content-id"),
              &responses[1].headers.at(u"Content-Id"));
    EXPECT_EQ(responses[2].body, u"Frederic Fall");
}

TEST(BatchSplit, ChangeSetsAreRecognisedOnlyByTheirOwnMimeHeaders) {
    // A read whose entry text mentions "boundary=" is still one plain part.
    const std::u16string body =
        u"--b\nContent-Type: application/http\n\nHTTP/1.1 200 OK\nContent-Type: text/plain\n\n"
        u"text with boundary=zzz in it\n--b\n"
        u"Content-Type: multipart/mixed; boundary=\"cs\"; charset=utf-8\n\n"
        u"--cs\nContent-Type: application/http\n\nHTTP/1.1 201 Created\n\n<a/>\n"
        u"--cs\nContent-Type: application/http\n\nHTTP/1.1 204 No Content\n\n\n--cs--\n--b--\n";
    std::vector<HttpResponse> responses;
    // The read counts as one part and the change set as its two operations; the enclosing
    // multipart part is not counted itself.
    ASSERT_EQ(BatchCodec::split(body, u"b", responses), 3u);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_EQ(responses[0].body, u"text with boundary=zzz in it");
    EXPECT_EQ(responses[1].status, 201);
    EXPECT_EQ(responses[1].body, u"<a/>");
    EXPECT_EQ(responses[2].status, 204);
    // After the blank line that ends the headers, the one line end left belongs to the delimiter,
    // so the body is empty.
    EXPECT_EQ(responses[2].body, u"");
}

TEST(BatchSplit, QuietResultsForOddAnswers) {
    // An empty status list means that nothing is read and nothing raised: for an empty boundary, a
    // part without a blank line, a multipart part that names no boundary, or a delimiter "--bb"
    // when "b" is wanted. A status that is not a number still gives a part, with status 0. Text
    // before the first delimiter and after the closing one is ignored, so the 500 in the epilogue
    // never appears.
    struct Case {
        std::u16string body, boundary;
        std::vector<int32_t> statuses;
    } cases[] = {
        {u"", u"b", {}},
        {u"<error>not multipart</error>", u"b", {}},
        {u"--b\nContent-Type: application/http\n\nHTTP/1.1 200 OK\n\nx\n--b--", u"", {}},
        {u"preamble\n\n with blank line\n--b\nContent-Type: application/http\n\nHTTP/1.1 200 OK"
         u"\n\nx\n--b--\nepilogue\n\nHTTP/1.1 500 X\n\n",
         u"b",
         {200}},
        {u"--b\nContent-Type: application/http\n\nHTTP/1.1 abc\n\nx\n--b--", u"b", {0}},
        {u"--b\nContent-Type: application/http\n\nHTTP/1.1 200 OK\n--b--", u"b", {200}},
        {u"--b\nno blank line at all\n--b--", u"b", {}},
        {u"--b\nContent-Type: multipart/mixed\n\n--c\n\nHTTP/1.1 200 OK\n\n--b--", u"b", {}},
        {u"--bb\nContent-Type: application/http\n\nHTTP/1.1 200 OK\n\n--bb--", u"b", {}},
        // Without the closing delimiter the last part may be cut anywhere: it is left out.
        {u"--b\nContent-Type: application/http\n\nHTTP/1.1 200 OK\n\ntruncated, no close",
         u"b",
         {}},
        {u"--b\nContent-Type: application/http\n\nHTTP/1.1 200 OK\n\nx\n--b\n"
         u"Content-Type: application/http\n\nHTTP/1.1 204 No Content\n",
         u"b",
         {200}},
        // In a change set the cut can only be in its last part, unless the set was closed.
        {u"--b\nContent-Type: multipart/mixed; boundary=c\n\n--c\nContent-Type: application/http"
         u"\n\nHTTP/1.1 201 Created\n\n<a/>\n--c\nContent-Type: application/http\n\nHTTP/1.1 204 "
         u"No Content\n",
         u"b",
         {201}},
        {u"--b\nContent-Type: multipart/mixed; boundary=c\n\n--c\nContent-Type: application/http"
         u"\n\nHTTP/1.1 201 Created\n\n<a/>\n--c\nContent-Type: application/http\n\nHTTP/1.1 204 "
         u"No Content\n\n\n--c--\n",
         u"b",
         {201, 204}},
        // A delimiter counts only at the start of a line: text that merely contains one is body.
        {u"--b\nContent-Type: application/http\n\nHTTP/1.1 200 OK\n\nsee --b--\nand --b\n"
         u"--b\nContent-Type: application/http\n\nHTTP/1.1 201 Created\n\ny\n--b--",
         u"b",
         {200, 201}},
    };
    for (const auto& c : cases) {
        std::vector<HttpResponse> responses;
        BatchCodec::split(c.body, c.boundary, responses);
        std::vector<int32_t> statuses;
        for (const auto& r : responses) statuses.push_back(r.status);
        EXPECT_EQ(statuses, c.statuses) << toUtf8(c.body);
        // The same answer split as the bytes received gives the same parts, each body kept as
        // its bytes.
        std::vector<HttpResponse> fromBytes;
        BatchCodec::splitBytes(toUtf8(c.body), c.boundary, fromBytes);
        // Stops here on a different count, because the loop below indexes both lists alike.
        ASSERT_EQ(fromBytes.size(), responses.size()) << toUtf8(c.body);
        for (size_t i = 0; i < responses.size(); ++i) {
            EXPECT_EQ(fromBytes[i].status, responses[i].status);
            EXPECT_EQ(fromBytes[i].headers, responses[i].headers);
            // Splitting bytes leaves `body` empty and puts the undecoded bytes in `rawBody`, with
            // `rawIsText` set; a reader of such a part has to decode them itself.
            EXPECT_TRUE(fromBytes[i].rawIsText && fromBytes[i].body.empty());
            EXPECT_EQ(fromBytes[i].rawBody, toUtf8(responses[i].body)) << toUtf8(c.body);
        }
    }
}

// A body handed over gives the parts a view gives, and the largest part (a read's feed) keeps
// the received buffer itself instead of a copy of it; an answer without parts stays untouched,
// as the caller shows it to explain a refusal.
TEST(BatchSplit, TheLargestPartTakesTheBufferHandedOver) {
    // The feed makes up nearly the whole answer, 100013 bytes against a few hundred of framing, so
    // keeping the received buffer for it wastes little room.
    const std::string feed = "<feed>" + std::string(100000, 'x') + "</feed>";
    const std::string answer =
        "--b\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n\r\n"
        "--b\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: "
        "application/atom+xml\r\n\r\n" +
        feed +
        "\r\n--b\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 201 Created\r\n"
        "Location: caf\xC3\xA9\r\n\r\n<entry/>\r\n--b--\r\n";
    std::vector<HttpResponse> viewed;
    // The explicit string_view picks the form that only reads the answer; its parts are the
    // reference for the form that takes the buffer over.
    ASSERT_EQ(BatchCodec::splitBytes(std::string_view(answer), u"b", viewed), 3u);

    std::string received = answer;
    // The address is noted before the move so that it can be compared with the feed's address
    // afterwards.
    const char* buffer = received.data();
    std::vector<HttpResponse> handed;
    ASSERT_EQ(BatchCodec::splitBytes(std::move(received), u"b", handed), 3u);
    ASSERT_EQ(handed.size(), viewed.size());
    for (size_t i = 0; i < handed.size(); ++i) {
        EXPECT_EQ(handed[i].status, viewed[i].status) << i;
        EXPECT_EQ(handed[i].headers, viewed[i].headers) << i;
        EXPECT_EQ(handed[i].rawBody, viewed[i].rawBody) << i;
        EXPECT_TRUE(handed[i].rawIsText) << i;
    }
    EXPECT_EQ(handed[1].rawBody, feed);
    // The feed starts in the middle of the answer, yet its text must begin at the address where
    // the answer began. It therefore has to be shifted to the front within the same buffer.
    EXPECT_EQ(handed[1].rawBody->data(), buffer) << "the feed was copied";
    // This part lies behind the feed, so its header and body must be taken out before the buffer
    // is trimmed down to the feed. The header bytes C3 A9 arrive decoded as U+00E9.
    EXPECT_EQ(handed[2].headers.at(u"Location"), u"caf\u00E9");
    EXPECT_TRUE(received.empty());

    // Among parts of a similar size none keeps the answer's room, which would outlive the rest.
    std::string even;
    // Three bodies of 1000 bytes, filled with a, b and c. Keeping the buffer for one of them would
    // hold the room of all three.
    for (int i = 0; i < 3; ++i)
        even += "--b\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" +
                std::string(1000, 'a' + i) + "\r\n";
    even += "--b--\r\n";
    const char* evenBuffer = even.data();
    std::vector<HttpResponse> small;
    ASSERT_EQ(BatchCodec::splitBytes(std::move(even), u"b", small), 3u);
    for (const HttpResponse& part : small) {
        EXPECT_EQ(part.rawBody->size(), 1000u);
        EXPECT_NE(part.rawBody->data(), evenBuffer);
    }

    std::string refusal = "<error>no parts</error>";
    std::vector<HttpResponse> none;
    // std::move is only a cast, so the text survives if splitBytes leaves its argument alone. A
    // parameter taken by value would empty `refusal` whatever the result, and the check below
    // would fail.
    EXPECT_EQ(BatchCodec::splitBytes(std::move(refusal), u"b", none), 0u);
    EXPECT_EQ(refusal, "<error>no parts</error>");
}

// Compares one part of a cut or damaged answer with the same part of the whole one. `cut` serves
// only the failure message, to find the position again.
void expectSamePart(const HttpResponse& read, const HttpResponse& whole, size_t cut) {
    EXPECT_EQ(read.status, whole.status) << "damage at byte " << cut;
    EXPECT_EQ(read.headers, whole.headers) << "damage at byte " << cut;
    EXPECT_EQ(read.body, whole.body) << "damage at byte " << cut;
}

// splitAs splits an answer as decoded text or as the bytes received (as the request manager does
// for a UTF-8 answer); the parts' bodies as text either way.
std::vector<HttpResponse> splitAs(bool asBytes, const std::string& raw,
                                  std::u16string_view boundary) {
    std::vector<HttpResponse> parts;
    if (!asBytes) {
        BatchCodec::split(fromUtf8(raw), boundary, parts);
        return parts;
    }
    BatchCodec::splitBytes(raw, boundary, parts);
    // The bytes are decoded into `body` and `rawBody` is cleared, so parts from either path can be
    // compared field by field. A part without raw bytes gets an empty body.
    for (HttpResponse& part : parts) {
        part.body = decodeText(part.rawBody.value_or(""), Charset::Utf8);
        part.rawBody.reset();
    }
    return parts;
}

// A cut or a damaged byte changes nothing of the parts before it: they read exactly as from the
// whole answer. (The part the damage falls in may read any way, or not at all.)
TEST(BatchSplit, AnyPrefixOrMutationOfARealAnswerIsSafe) {
    // Missing files are left out one by one, and the test skips only when none is there.
    std::vector<std::pair<std::string, std::u16string>> answers;
    for (const auto& c : corpusCases) {
        const std::string raw = sharedFile(std::string("corpus/batch/") + c.file);
        if (!raw.empty()) answers.emplace_back(raw, c.boundary);
    }
    if (answers.empty()) GTEST_SKIP() << "shared folder absent";
    for (bool asBytes : {false, true}) {
        // The fixed seed makes each run damage the same bytes. It is set anew for each form, so
        // text and bytes meet the same damage.
        std::mt19937 random(7);
        for (const auto& [raw, boundary] : answers) {
            const std::vector<HttpResponse> whole = splitAs(asBytes, raw, boundary);
            ASSERT_FALSE(whole.empty());
            // intactBefore: how many parts lie wholly within the first `cut` bytes; checks that
            // a prefix reads them as the whole answer does and never reads more parts than it
            // holds.
            const auto intactBefore = [&](size_t cut) {
                std::vector<HttpResponse> parts = splitAs(asBytes, raw.substr(0, cut), boundary);
                EXPECT_LE(parts.size(), whole.size()) << "cut at byte " << cut;
                // The last part read is dropped even if it happens to be complete, since the
                // prefix alone does not tell. When three parts are read, two are compared and two
                // are returned.
                if (!parts.empty()) parts.pop_back();  // the part the cut falls in
                for (size_t i = 0; i < parts.size() && i < whole.size(); ++i) {
                    expectSamePart(parts[i], whole[i], cut);
                }
                return parts.size();
            };
            // Only the checks inside the lambda matter here, so its result is ignored. Steps of
            // seven bytes keep the number of splits down while the cuts still fall at varying
            // places in a line.
            for (size_t cut = 0; cut < raw.size(); cut += 7) intactBefore(cut);
            for (int round = 0; round < 200; ++round) {
                // Eight bytes damaged behind a point anywhere in the answer, so that rounds
                // differ in how much stays intact before the damage.
                std::string mutated = raw;
                const size_t from = random() % raw.size();
                size_t first = raw.size();
                for (int k = 0; k < 8; ++k) {
                    // The position lies between `from` and the last byte: with 1000 bytes and
                    // `from` at 900 it is 900 to 999. As `from` is below the size, the divisor is
                    // at least 1.
                    const size_t at = from + random() % (raw.size() - from);
                    mutated[at] = static_cast<char>(random() % 256);
                    // Keeps the lowest position hit; all bytes before it are unchanged, which the
                    // comparison below rests on.
                    first = std::min(first, at);
                }
                const std::vector<HttpResponse> parts = splitAs(asBytes, mutated, boundary);
                const size_t intact = intactBefore(first);
                // Damage may add parts or spoil later ones, so only a lower bound holds. It is an
                // ASSERT because the next line indexes `parts` up to `intact`.
                ASSERT_GE(parts.size(), intact) << "damage at byte " << first;
                for (size_t i = 0; i < intact; ++i) expectSamePart(parts[i], whole[i], first);
            }
        }
    }
}

}  // namespace
}  // namespace OData
