// Basic authentication for the sample service: with a user configured, every request must carry
// that user's credentials or is answered 401 with a Basic challenge. The password comes from a
// file given at start; there is none built in.
#pragma once

#include <string>

namespace Sample {

class BasicAuth {
public:
    BasicAuth() = default;
    BasicAuth(std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)) {}

    // readPasswordFile: the first line of the file, its line end dropped; false when unreadable.
    static bool readPasswordFile(const std::string& path, std::string& password);

    bool on() const { return !user_.empty(); }
    // allows: the Authorization header value names the configured user and password.
    bool allows(const std::string& authorization) const;

private:
    std::string user_;
    std::string password_;
};

}  // namespace Sample
