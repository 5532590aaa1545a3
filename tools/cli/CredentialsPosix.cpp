// The password prompt on a POSIX terminal: the controlling terminal itself, so that standard
// input and output stay free for data.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "Credentials.h"

namespace KorvathCli {
namespace {

void WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

bool Credentials::AskPassword(const std::string& user, std::string& password) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    termios saved{};
    const bool canHide = tcgetattr(tty, &saved) == 0;
    if (canHide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    WriteAll(tty, "Password for " + user + ": ");
    password.clear();
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n') password += c;
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (canHide) tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return true;
}

}  // namespace KorvathCli
