// Which service principal a client may ask a ticket for when a service names one.
#pragma once

#include <string>
#include <string_view>

namespace OData {

// hostOfUrl: the host of an absolute URL, without user information, port or IPv6 brackets;
// empty when there is none.
std::u16string hostOfUrl(std::u16string_view url);

// isAcceptedServicePrincipal: true when `spn` is "HTTP/<host of serviceUrl>", optionally
// followed by "@REALM" (any realm; the host compared without case), or when it is one of the
// names in `allowed` (the context's "$SSO_ALLOWED_SPN", EnvKey::SsoAllowedSpn; comma-separated,
// blanks around a name ignored, compared exactly). A service is otherwise free to name any
// principal, and a ticket for another service could be relayed, so everything else is refused. A
// service reached by IP address whose principal names its host name therefore needs the allowance.
bool isAcceptedServicePrincipal(std::u16string_view spn, std::u16string_view serviceUrl,
                                std::u16string_view allowed);

}  // namespace OData
