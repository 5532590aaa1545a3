#include "Session.h"

#include <random>

namespace Sample {

std::string randomToken() {
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const unsigned v = device();
        for (int k = 0; k < 8; ++k) out += kHex[(v >> (4 * k)) & 15];
    }
    return out;
}

std::shared_ptr<Session> SessionTable::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> SessionTable::create() {
    auto s = std::make_shared<Session>();
    s->id = randomToken();
    std::lock_guard lock(mutex_);
    // Bound the table: a client that never sends the cookie back would otherwise grow it forever.
    if (sessions_.size() >= 10000) sessions_.erase(sessions_.begin());
    sessions_[s->id] = s;
    return s;
}

}  // namespace Sample
