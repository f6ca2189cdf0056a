#pragma once
// The X server of $DISPLAY, stopped (SIGSTOP) for one scope: it answers
// nothing until the scope ends and it goes on (SIGCONT). The server is found
// as the peer of its local socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace test_support {

// The process that serves $DISPLAY's local socket; -1 when there is none.
inline pid_t x_server_pid() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') return -1;
    const std::string number(display + 1, std::strcspn(display + 1, "."));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + number;
    if (number.empty() || path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    pid_t pid = -1;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0)
        pid = peer.pid;
    ::close(fd);
    return pid > 0 ? pid : -1;
}

class StoppedXServer {
public:
    StoppedXServer() : pid_(x_server_pid()) {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    ~StoppedXServer() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    StoppedXServer(const StoppedXServer&) = delete;
    StoppedXServer& operator=(const StoppedXServer&) = delete;
    bool stopped() const { return pid_ > 0; }

private:
    pid_t pid_;
};

}  // namespace test_support
