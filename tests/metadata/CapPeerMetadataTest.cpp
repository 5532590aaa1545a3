// The metadata of a real OData V2 server (SAP CAP with its V2 adapter), fetched from the peer
// started on loopback with the test-support library's launcher. The peer is installed once into
// the build folder with npm (unless the test command installed it); without node and npm, or
// without the peer folder, the test skips.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CapPeer.h"
#include "metadata/EdmxParser.h"
#include "model/Text.h"

namespace OData {
namespace {

size_t collect(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// fetch answers the body of a GET, or the status -1 when there is no answer.
long fetch(const std::string& url, std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl) return -1;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = -1;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

TEST(CapPeerMetadata, ReadsTheMetadataOfTheRunningPeer) {
    KorvathTest::PeerProcess peer;
    std::string whyNot;
    bool skipped = false;
    const std::string root = KorvathTest::startCapPeer(peer, whyNot, skipped);
    if (root.empty() && skipped) GTEST_SKIP() << whyNot;
    ASSERT_FALSE(root.empty()) << whyNot;
    std::string body;
    long status = fetch(root + "$metadata", body);
    peer.stop();
    ASSERT_EQ(status, 200) << body;

    SchemaTables t;
    ASSERT_TRUE(EdmxParser().parse(fromUtf8(body), t));
    // Counted by hand from the document the peer serves.
    EXPECT_EQ(t.entityTypesBySet, (std::map<std::u16string, std::u16string>{
                                      {u"Categories", u"CatalogService.Categories"},
                                      {u"Pictures", u"CatalogService.Pictures"},
                                      {u"Products", u"CatalogService.Products"},
                                      {u"Suppliers", u"CatalogService.Suppliers"}}));
    EXPECT_EQ(t.associations.size(), 2u);
    EXPECT_EQ(t.functions.size(), 5u);
    EXPECT_EQ(t.classes.size(), 5u * 2 + primitiveTypeNames().size());
    EXPECT_TRUE(t.classes.at(u"CatalogService.Pictures")->hasStream());
    EXPECT_FALSE(t.classes.at(u"CatalogService.shop_Address")->isEntity());
    const ObjectClass* products = t.classes.at(u"CatalogService.Products");
    EXPECT_EQ(products->field(u"Category")->typeName(), u"CatalogService.Categories");
    EXPECT_EQ(t.classes.at(u"CatalogService.Categories")->field(u"Products")->typeName(),
              u"Collection(CatalogService.Products)");
    const ObjectMethod* byRating = t.functions.at(u"ProductsByRating");
    EXPECT_EQ(byRating->httpMethod(), u"GET");
    EXPECT_EQ(byRating->returnType(), t.classes.at(u"Collection(CatalogService.Products)"));
    EXPECT_EQ(byRating->parameterType(u"rating"), primitiveClass(u"Edm.Int32"));
    EXPECT_EQ(t.functions.at(u"GetNames")->returnType(), primitiveClass(u"Collection(Edm.String)"));
    EXPECT_EQ(t.functions.at(u"Discount")->httpMethod(), u"POST");
}

}  // namespace
}  // namespace OData
