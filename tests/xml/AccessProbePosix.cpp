// The access probe on Linux: an inotify watch on the secret, a loopback socket polled.
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "AccessProbe.h"

namespace KorvathTest {

// -1 stands for a descriptor not opened yet. When the constructor throws halfway, this destructor
// still runs, as state_ is already a complete member, and closes what was opened.
struct AccessProbe::State {
    int watch = -1;
    int listener = -1;
    ~State() {
        if (watch >= 0) close(watch);
        if (listener >= 0) close(listener);
    }
};

AccessProbe::AccessProbe(const std::string& name) : state_(std::make_unique<State>()) {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvath-xml-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::create_directories(dir_);
    secret_ = dir_ / "secret.txt";
    std::ofstream(secret_) << "TOP-SECRET";
    // The watch is set after the secret was written, so that write is not counted. Non-blocking
    // mode lets secretWasRead return at once when there are no events.
    state_->watch = inotify_init1(IN_NONBLOCK);
    if (state_->watch < 0 ||
        inotify_add_watch(state_->watch, secret_.c_str(), IN_OPEN | IN_ACCESS) < 0)
        throw std::runtime_error("no watch on the secret");
    // The watch must see a read, or its silence would prove nothing.
    std::ifstream(secret_).get();
    // This call also takes the events of the trial read out of the queue, so they are not reported
    // to the test.
    if (!secretWasRead()) throw FileReadsUnseen();

    state_->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (state_->listener < 0 ||
        bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(state_->listener, 4) != 0)
        throw std::runtime_error("no listening socket");
    // The address was bound with port 0, which lets the system pick a free one; getsockname tells
    // which.
    socklen_t length = sizeof address;
    getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    const bool connected =
        connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // connectionArrived accepts the trial connection, so it cannot be mistaken for a later one.
    const bool seen = connected && connectionArrived();
    close(probe);
    if (!seen) throw std::runtime_error("the socket saw no connection");
}

AccessProbe::~AccessProbe() {
    state_.reset();
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool AccessProbe::secretWasRead() {
    char buffer[4096];
    return read(state_->watch, buffer, sizeof buffer) > 0;
}

// Waits up to 50 ms and takes one connection off the queue per call.
bool AccessProbe::connectionArrived() {
    pollfd p{state_->listener, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) return false;
    close(accept(state_->listener, nullptr, nullptr));
    return true;
}

}  // namespace KorvathTest
