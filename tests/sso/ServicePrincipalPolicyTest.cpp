/*
 * Checks by table how the host is taken out of a service URL, and whether the principal name a
 * service gives for itself may be used, judged by that host or by a comma-separated list of
 * allowed names.
 */
#include <gtest/gtest.h>

#include "sso/ServicePrincipalPolicy.h"

namespace OData {
namespace {

TEST(ServicePrincipalPolicy, HostOfUrl) {
    struct Case {
        std::u16string url;
        std::u16string host;
    };
    const Case cases[] = {
        {u"http://svc.example.org/odata/", u"svc.example.org"},
        {u"https://Svc.Example.org:8443/odata/", u"Svc.Example.org"},
        {u"http://user:pw@svc.example.org/", u"svc.example.org"},
        {u"http://[::1]:8080/", u"::1"},
        {u"http://localhost", u"localhost"},
        {u"http://localhost?x=1", u"localhost"},
        {u"svc.example.org/odata", u""},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(hostOfUrl(c.url), c.host);
}

// A name passes in two ways. Against the URL it must be HTTP/ and the host, in either case, with
// at most one realm, which may be any but not empty. Against the list it must equal a whole entry,
// case and realm included, once blanks around the entry are trimmed; empty entries match nothing.
TEST(ServicePrincipalPolicy, AcceptsOnlyTheServiceHostOrAnAllowedName) {
    struct Case {
        std::u16string spn;
        std::u16string url;
        std::u16string allowed;
        bool accepted;
    };
    const std::u16string url = u"http://svc.example.org:8080/odata/";
    const Case cases[] = {
        {u"HTTP/svc.example.org", url, u"", true},
        {u"HTTP/svc.example.org@EXAMPLE.ORG", url, u"", true},
        {u"HTTP/SVC.example.ORG@ANY.REALM", url, u"", true},
        {u"HTTP/svc.example.org@", url, u"", false},
        {u"HTTP/svc.example.org@A@B", url, u"", false},
        {u"HTTP/other.example.org@EXAMPLE.ORG", url, u"", false},
        {u"HTTP/svc.example.org.evil.net", url, u"", false},
        {u"HTTP/svc.example.org/extra@EXAMPLE.ORG", url, u"", false},
        {u"host/svc.example.org@EXAMPLE.ORG", url, u"", false},
        {u"krbtgt/EXAMPLE.ORG@EXAMPLE.ORG", url, u"", false},
        {u"HTTP/", url, u"", false},
        {u"", url, u"", false},
        {u"", url, u",,", false},
        {u"HTTP/svc.example.org", u"", u"", false},
        // A service reached by address names its host name: only the allowance helps.
        {u"HTTP/svc.example.org@EXAMPLE.ORG", u"http://10.0.0.5/odata/", u"", false},
        {u"HTTP/svc.example.org@EXAMPLE.ORG", u"http://10.0.0.5/odata/",
         u"HTTP/svc.example.org@EXAMPLE.ORG", true},
        {u"HTTP/b.example.org@EXAMPLE.ORG", url,
         u"HTTP/a.example.org@EXAMPLE.ORG, HTTP/b.example.org@EXAMPLE.ORG ,x", true},
        {u"HTTP/b.example.org", url, u"HTTP/b.example.org@EXAMPLE.ORG", false},
        {u"http/b.example.org@EXAMPLE.ORG", url, u"HTTP/b.example.org@EXAMPLE.ORG", false},
    };
    for (const Case& c : cases) {
        // The copies in the message cut each UTF-16 unit down to one char, which is enough while
        // the table holds only ASCII.
        EXPECT_EQ(isAcceptedServicePrincipal(c.spn, c.url, c.allowed), c.accepted)
            << std::string(c.spn.begin(), c.spn.end()) << " for "
            << std::string(c.url.begin(), c.url.end());
    }
}

}  // namespace
}  // namespace OData
