/*
 * Each accepted client gets its own thread, which opens a fresh connection to inner_port_ and
 * copies bytes both ways. The acceptor and every pump thread also poll the read end of a wake
 * pipe, and state shared between threads (open_, conns_, seen_) is changed only under lock_. A
 * pump stores the parsed head in seen_ before forwarding it, take() hands it out once, and the
 * pump erases whatever is left when its connection ends. stop() wakes every poll, shuts down every
 * socket in open_, joins the acceptor and then the connection threads.
 */
#pragma once
// A TCP front on 127.0.0.1 (ephemeral port) that passes every connection on
// to a local HTTP server and remembers the header lines of the request it
// carries, in the order and spelling they were sent (the server's own parser
// keeps neither). The server must close each connection after one answer
// (keep-alive count 1), so each connection carries exactly one request; the
// lines are keyed by the local port of the front's connection to the server,
// which the server sees as the request's remote port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quilmark::fakes {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// Not copyable: the threads capture this, and the object owns the listening socket and both pipe
// ends.
class HeaderFront {
public:
    // Binding to port 0 lets the kernel choose, and getsockname reads the chosen port back. The
    // acceptor thread starts last, so it never polls a descriptor that is not yet set.
    explicit HeaderFront(int inner_port) : inner_port_(inner_port) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) throw std::runtime_error("socket failed");
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr = loopback(0);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 128) != 0) {
            ::close(listen_fd_);
            throw std::runtime_error("bind/listen failed");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The pipe is made after listen, so a failure here has to close listen_fd_ itself before
        // throwing.
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            ::close(listen_fd_);
            throw std::runtime_error("pipe failed");
        }
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~HeaderFront() {
        // Runs first so every thread that uses the descriptors has been joined before they are
        // closed; a second stop() is harmless.
        stop();
        ::close(listen_fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    HeaderFront(const HeaderFront&) = delete;
    HeaderFront& operator=(const HeaderFront&) = delete;

    int port() const { return port_; }

    // The header lines of the request whose connection to the server left
    // from `upstream_port` (given once; empty when unknown).
    HeaderLines take(int upstream_port) {
        std::lock_guard l(lock_);
        auto it = seen_.find(upstream_port);
        if (it == seen_.end()) return {};
        // The entry is moved out and erased, so a second call with the same port returns empty; an
        // entry exists only after the blank line ending the head has arrived.
        HeaderLines out = std::move(it->second);
        seen_.erase(it);
        return out;
    }

    // Ends every connection (a blocked send or poll returns) and joins.
    void stop() {
        // exchange lets only the first caller proceed; later ones, such as the destructor after an
        // explicit stop, return at once.
        if (stopping_.exchange(true)) return;
        char c = 'x';
        // The byte is never read, so wake_[0] stays readable and every poll on it, now or later,
        // returns.
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
        {
            std::lock_guard l(lock_);
            // shutdown rather than close unblocks recv and send in the pump threads while the
            // numbers stay valid for their own forget().
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        // The acceptor is joined before conns_ is swapped out, so no thread can be pushed after
        // the swap and missed by the join loop.
        if (acceptor_.joinable()) acceptor_.join();
        std::list<Conn> conns;
        {
            std::lock_guard l(lock_);
            conns.swap(conns_);
        }
        // Joined without lock_, because each pump ends with forget(), which takes lock_.
        for (auto& c2 : conns) c2.thread.join();
    }

private:
    // done is shared with the thread, so reap_locked can join only threads that have already
    // finished and never block while holding lock_.
    struct Conn {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }

    void accept_loop() {
        while (!stopping_) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // Poll errors such as EINTR just retry.
            if (::poll(fds, 2, -1) < 0) continue;
            // Any event on the wake pipe ends accepting, even if a connection is waiting.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard l(lock_);
            // Finished threads are reaped only here, so an ended connection stays in conns_ until
            // the next accept or stop().
            reap_locked();
            // stop() may have started between poll and taking lock_; its pass over open_ may
            // already be done, so a new client is closed instead of added.
            if (stopping_) {
                ::close(client);
                return;
            }
            open_.insert(client);
            auto done = std::make_shared<std::atomic<bool>>(false);
            // The flag is set after pump returns, including the early return when the upstream
            // connect fails.
            conns_.push_back({std::thread([this, client, done] {
                                  pump(client);
                                  done->store(true);
                              }),
                              done});
        }
    }

    // Joins the connection threads that have ended (under lock_).
    void reap_locked() {
        for (auto it = conns_.begin(); it != conns_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Loops because send may write only part of the buffer; MSG_NOSIGNAL turns a closed peer into
    // an error return instead of SIGPIPE. A zero or negative result gives false.
    static bool send_all(int fd, const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Reads the CRLF-ended lines after the request line and stops at the first empty line. Lines
    // without a colon are skipped, and the value loses only leading spaces and tabs. Example: "GET
    // / HTTP/1.1\r\nX-A:  b\r\n\r\n" gives one pair ("X-A", "b"). Name case, order and duplicates
    // are kept.
    static HeaderLines parse(const std::string& head) {
        HeaderLines lines;
        size_t pos = head.find("\r\n");  // past the request line
        while (pos != std::string::npos) {
            size_t start = pos + 2;
            size_t end = head.find("\r\n", start);
            if (end == std::string::npos || end == start) break;
            std::string line = head.substr(start, end - start);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t v = line.find_first_not_of(" \t", colon + 1);
                lines.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
            }
            pos = end;
        }
        return lines;
    }

    // The fd leaves open_ before it is closed, both under lock_, so stop() never shuts down a
    // number the kernel has already handed out again.
    void forget(int fd) {
        std::lock_guard l(lock_);
        open_.erase(fd);
        ::close(fd);
    }

    void pump(int client) {
        int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(inner_port_);
        // If the server cannot be reached, the client is closed without any answer.
        if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (up >= 0) ::close(up);
            forget(client);
            return;
        }
        {
            std::lock_guard l(lock_);
            open_.insert(up);
            // stop() may have run its pass over open_ before up was inserted; shutting down both
            // sockets here covers that gap.
            if (stopping_) ::shutdown(up, SHUT_RDWR), ::shutdown(client, SHUT_RDWR);
        }
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(up, reinterpret_cast<sockaddr*>(&local), &len);
        // This local port is the key that take() is later called with.
        int upstream_port = ntohs(local.sin_port);

        std::string head;
        bool head_done = false;
        bool client_open = true;
        std::vector<char> buf(64 * 1024);
        for (;;) {
            // After the client's EOF its entry becomes -1, which poll ignores, so the loop keeps
            // relaying the answer until upstream closes.
            pollfd fds[3] = {{client_open ? client : -1, POLLIN, 0}, {up, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) continue;
            // A wake-pipe event ends the relay, even if data is still pending.
            if (fds[2].revents) break;
            if (fds[0].revents) {
                ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
                // The client's EOF is passed on as a half-close, so the server still reads the end
                // of the request and can answer.
                if (n <= 0) {
                    client_open = false;
                    ::shutdown(up, SHUT_WR);
                } else if (head_done) {
                    if (!send_all(up, buf.data(), static_cast<size_t>(n))) break;
                } else {
                    // Bytes are buffered until the blank line arrives; the whole buffer, including
                    // any body bytes read with it, is then parsed and sent in one piece.
                    head.append(buf.data(), static_cast<size_t>(n));
                    if (head.find("\r\n\r\n") != std::string::npos) {
                        head_done = true;
                        {
                            std::lock_guard l(lock_);
                            // Stored before the head is forwarded, so the lines exist before the
                            // server can handle the request and look them up.
                            seen_[upstream_port] = parse(head);
                        }
                        if (!send_all(up, head.data(), head.size())) break;
                        head.clear();
                    }
                }
            }
            if (fds[1].revents) {
                ssize_t n = ::recv(up, buf.data(), buf.size(), 0);
                // Upstream EOF or error, or a failed write to the client, ends the connection.
                if (n <= 0 || !send_all(client, buf.data(), static_cast<size_t>(n))) break;
            }
        }
        {
            std::lock_guard l(lock_);
            // Lines nobody took are dropped, so seen_ does not grow and a reused port never
            // returns stale lines.
            seen_.erase(upstream_port);
        }
        forget(up);
        forget(client);
    }

    int inner_port_;
    int port_ = 0;
    int listen_fd_ = -1;
    // Read end polled by every thread; write end written once by stop().
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex lock_;
    // Every socket still open, so stop() can shut each one down.
    std::set<int> open_;
    std::list<Conn> conns_;
    std::map<int, HeaderLines> seen_;
};

}  // namespace quilmark::fakes
