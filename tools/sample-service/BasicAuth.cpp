#include "BasicAuth.h"

#include <cctype>
#include <fstream>
#include <string_view>

#include "Edm.h"

namespace Sample {
namespace {

// equalInConstantTime compares without stopping at the first difference, so that the time an
// answer takes tells nothing of how much of a guess was right.
bool equalInConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

bool BasicAuth::readPasswordFile(const std::string& path, std::string& password) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

bool BasicAuth::allows(const std::string& authorization) const {
    if (!on()) return true;
    constexpr std::string_view scheme = "basic ";
    if (authorization.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i]) return false;
    const std::optional<std::string> decoded = base64Decode(authorization.substr(scheme.size()));
    if (!decoded) return false;
    return equalInConstantTime(*decoded, user_ + ":" + password_);
}

}  // namespace Sample
