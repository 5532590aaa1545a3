// Sessions: a cookie names one, so a login made through function calls can hold for the
// requests that follow.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Sample {

struct Session {
    std::string id;
    bool loggedIn = false;
    std::string user;                          // who logged in, when someone did
    std::map<std::string, std::string> state;  // extensions keep their per-session data here
};

// SessionTable is used from many request threads; it guards itself. A Session is only touched
// while the service's data mutex is held, so one request at a time works on it.
class SessionTable {
public:
    // find gives the session of that id, or null.
    std::shared_ptr<Session> find(const std::string& id);
    std::shared_ptr<Session> create();

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
};

// randomToken: 128 random bits as hex, for session ids and multipart boundaries.
std::string randomToken();

}  // namespace Sample
