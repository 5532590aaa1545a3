/*
 * Decides whether a principal name belongs to the service being called, by comparing text only and
 * looking nothing up. The allowance list is tried first and can admit a name of any form; only
 * after that is the name cut into prefix, host and realm, and its host compared with the one taken
 * from the service URL. The functions keep no state between calls.
 */
#include "sso/ServicePrincipalPolicy.h"

#include "model/Text.h"

namespace OData {

namespace {

constexpr std::u16string_view servicePrefix = u"HTTP/";

bool isAllowedExplicitly(std::u16string_view spn, std::u16string_view allowed) {
    while (!allowed.empty()) {
        const size_t comma = allowed.find(u',');
        const std::u16string_view entry = trimSpacesAndTabs(allowed.substr(0, comma));
        if (!entry.empty() && entry == spn) {
            return true;
        }
        if (comma == std::u16string_view::npos) {
            break;
        }
        allowed.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::u16string hostOfUrl(std::u16string_view url) {
    const size_t scheme = url.find(u"://");
    if (scheme == std::u16string_view::npos) {
        return {};
    }
    std::u16string_view authority = url.substr(scheme + 3);
    // The path and query go first, so that an "@" or ":" inside them cannot be mistaken for part
    // of the authority.
    authority = authority.substr(0, authority.find_first_of(u"/?#"));
    const size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // An IPv6 address contains colons itself, so brackets are handled before the port is cut:
    // "[::1]:8080" gives "::1".
    if (!authority.empty() && authority.front() == u'[') {
        const size_t close = authority.find(u']');
        if (close == std::u16string_view::npos) {
            return {};
        }
        return std::u16string(authority.substr(1, close - 1));
    }
    return std::u16string(authority.substr(0, authority.find(u':')));
}

bool isAcceptedServicePrincipal(std::u16string_view spn, std::u16string_view serviceUrl,
                                std::u16string_view allowed) {
    if (spn.empty()) {
        return false;
    }
    if (isAllowedExplicitly(spn, allowed)) {
        return true;
    }
    if (!spn.starts_with(servicePrefix)) {
        return false;
    }
    std::u16string_view host = spn.substr(servicePrefix.size());
    const size_t at = host.find(u'@');
    if (at != std::u16string_view::npos) {
        const std::u16string_view realm = host.substr(at + 1);
        if (realm.empty() || realm.find(u'@') != std::u16string_view::npos) {
            return false;
        }
        host = host.substr(0, at);
    }
    if (host.empty() || host.find(u'/') != std::u16string_view::npos) {
        return false;
    }
    const std::u16string urlHost = hostOfUrl(serviceUrl);
    return !urlHost.empty() && equalsIgnoringAsciiCase(host, urlHost);
}

}  // namespace OData
