// The credentials a context sends with its own requests, gathered from the service URL and the
// environment before anything is sent.
#pragma once

#include <map>
#include <string>

#include "transport/ConnectionDelegate.h"

namespace OData {

// UrlWithoutUserInfo is a service URL split from the user information in its authority.
struct UrlWithoutUserInfo {
    std::u16string url;  // the URL as given, "user:password@" left out
    bool hasUserInfo = false;
    std::string user;      // percent-decoded UTF-8
    std::string password;  // percent-decoded UTF-8; empty when the user information has no ":"
};

// splitUserInfo takes "user:password@" off the authority of an absolute URL; the user ends at
// the first ":", and the authority at the last "@" before the path. A malformed percent escape
// raises an exception that shows neither part.
UrlWithoutUserInfo splitUserInfo(const std::u16string& url);

// readCredentials fills the Basic part of `credentials` from $BASIC_USER and $BASIC_PASSWORD
// (which win) or else the URL's user information, and reads $NETRC and $NEGOTIATE. Raises for
// a password without a user, a user holding ":" or a control character, both Basic and a
// bearer token, and a switch that is neither "on" nor "off"; no message shows a credential.
void readCredentials(const std::map<std::u16string, std::u16string>& environment,
                     const UrlWithoutUserInfo& fromUrl, bool hasBearer,
                     ConnectionCredentials& credentials);

// goesToService: a request line ("GET path" or "GET http://host/path") names a resource at the
// origin (scheme, host, port) of `serviceUrl`; a path relative to the root always does.
bool goesToService(std::u16string_view requestLine, std::u16string_view serviceUrl);

}  // namespace OData
