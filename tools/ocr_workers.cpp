/*
 * Reads the pieces of a page in parallel: forked worker processes use the recognisers the parent
 * already loaded, claim pieces one at a time from an atomic counter in shared anonymous memory,
 * and send each piece's rows back through a pipe of their own. The parent polls all pipes until
 * each reaches end of file, then reaps the children and decodes each pipe's bytes into one row
 * list per piece index. The call fails if a child could not be started, if any child exits other
 * than with 0, if a stream is malformed, or if some piece got no answer.
 */
#include "ocr_workers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "ocr_reader.hpp"

namespace quilmark::mac_tools::ocr {

namespace {

// Caps only the count taken from the hardware; QUILMARK_OCR_THREADS may ask for up to 64.
constexpr unsigned kMaxWorkers = 8;

// Rows cross from a worker to the parent as: piece index, row count, then per
// row the text length, the text and the four numbers.
void put_bytes(std::string& out, const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
}

// Numbers go in the host's own byte order and sizes, which works because the reader is the same
// program. For example, one row with text "ab" takes 8+8+8+2+32 = 58 bytes.
std::string encode_piece(uint64_t index, const std::vector<Row>& rows) {
    std::string out;
    uint64_t count = rows.size();
    put_bytes(out, &index, sizeof index);
    put_bytes(out, &count, sizeof count);
    for (const auto& r : rows) {
        uint64_t len = r.text.size();
        put_bytes(out, &len, sizeof len);
        out += r.text;
        double box[4] = {r.x, r.y, r.width, r.height};
        put_bytes(out, box, sizeof box);
    }
    return out;
}

// One pipe's bytes may hold several pieces back to back. Each piece's rows are appended at its
// index, and the piece is marked done. A short record or an out-of-range index returns false, but
// records decoded before it stay in place.
bool decode_pieces(const std::string& in, std::vector<std::vector<Row>>& results,
                   std::vector<bool>& done) {
    size_t pos = 0;
    auto take = [&](void* dst, size_t n) {
        // The check subtracts pos from the size rather than adding n to pos, so a huge length read
        // from the stream cannot wrap around.
        if (in.size() - pos < n) return false;
        std::memcpy(dst, in.data() + pos, n);
        pos += n;
        return true;
    };
    while (pos < in.size()) {
        uint64_t index = 0, count = 0;
        if (!take(&index, sizeof index) || !take(&count, sizeof count) || index >= results.size()) return false;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t len = 0;
            if (!take(&len, sizeof len) || in.size() - pos < len) return false;
            Row row;
            row.text.assign(in, pos, len);
            pos += len;
            double box[4];
            if (!take(box, sizeof box)) return false;
            row.x = box[0];
            row.y = box[1];
            row.width = box[2];
            row.height = box[3];
            results[index].push_back(std::move(row));
        }
        done[index] = true;
    }
    return true;
}

// Loops because a pipe write may take only part of the data; it retries on EINTR and fails on any
// other error.
bool write_all_fd(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The variable counts only when the whole string parses as an integer of at least 1. For example,
// "12" gives 12, while "0" or "4x" fall through to the core count. That count is clamped to 1..8,
// so a reported 0 gives 1.
unsigned worker_count() {
    if (const char* env = std::getenv("QUILMARK_OCR_THREADS")) {
        char* end = nullptr;
        long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1) return static_cast<unsigned>(std::min<long>(n, 64));
    }
    unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw, 1u, kMaxWorkers);
}

Outcome<std::vector<std::vector<Row>>> recognize_in_workers(tesseract::TessBaseAPI& full,
                                                            tesseract::TessBaseAPI& latin,
                                                            const std::vector<Piece>& pieces,
                                                            unsigned workers, int width, int height) {
    // The counter is shared between processes through the mapping, which relies on the atomic
    // being lock-free rather than guarded by a lock of its own.
    static_assert(std::atomic<size_t>::is_always_lock_free);
    void* shared = ::mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return ToolFailure{std::string("Text recognition failed: ") + std::strerror(errno)};
    // Every child inherits this same mapping, so each fetch_add hands a position in `order` to
    // exactly one worker.
    auto* next = new (shared) std::atomic<size_t>(0);
    // The costliest pieces go first, so that the cheap ones fill the gaps at
    // the end; rows are still put together in piece (reading) order.
    std::vector<size_t> order(pieces.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return pieces[a].cost > pieces[b].cost; });

    // Taken before forking so a child can tell that its parent is already gone.
    const pid_t parent = ::getpid();
    std::vector<pid_t> children;
    std::vector<int> pipes;
    bool spawn_failed = false;
    // Flushes stdio buffers so that pending output is not copied into every child.
    std::fflush(nullptr);
    for (unsigned w = 0; w < workers; ++w) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            spawn_failed = true;
            break;
        }
        pid_t pid = ::fork();
        // On a failed pipe or fork, spawning stops; the workers already started still take all
        // pieces, but spawn_failed makes the call fail.
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            spawn_failed = true;
            break;
        }
        if (pid == 0) {
            // Worker: never outlive the program that runs us.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal is set only after the fork, so a parent that died before that would
            // never send it; checking the parent id covers that gap.
            if (::getppid() != parent) ::_exit(1);
            ::close(fds[0]);
            for (int fd : pipes) ::close(fd);
            bool failed = false;
            // Positions are claimed in cost order until the counter passes the last piece or this
            // worker fails.
            for (size_t n = next->fetch_add(1); n < pieces.size() && !failed; n = next->fetch_add(1)) {
                const size_t k = order[n];
                std::vector<Row> rows;
                recognize_piece(full, latin, pieces, k, width, height, rows, failed);
                if (!failed && !write_all_fd(fds[1], encode_piece(k, rows))) failed = true;
            }
            ::_exit(failed ? 1 : 0);
        }
        ::close(fds[1]);
        // The write end is closed before the next fork so no later child inherits it; otherwise
        // the pipe would not reach end of file when its own worker exits.
        children.push_back(pid);
        pipes.push_back(fds[0]);
    }

    std::vector<std::vector<Row>> results(pieces.size());
    std::vector<bool> done(pieces.size(), false);
    std::vector<std::string> received(pipes.size());
    std::vector<pollfd> polls;
    for (int fd : pipes) polls.push_back({fd, POLLIN, 0});
    // Counts the pipes not yet at end of file.
    size_t open = polls.size();
    char buf[65536];
    while (open > 0) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0) continue;
            ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
            // An interrupted read is retried on the next poll.
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                received[i].append(buf, static_cast<size_t>(n));
                continue;
            }
            ::close(polls[i].fd);
            // End of file or a read error closes the pipe; whether its data is complete is judged
            // by the worker's exit status and the decoding.
            polls[i].fd = -1;
            --open;
        }
    }
    for (auto& p : polls) {
        if (p.fd >= 0) ::close(p.fd);
    }
    bool worker_failed = spawn_failed;
    for (pid_t pid : children) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal or exiting with 1 fails the call, even if its pipe carried
        // data.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) worker_failed = true;
    }
    ::munmap(shared, sizeof(std::atomic<size_t>));
    for (const auto& r : received) {
        if (!decode_pieces(r, results, done)) worker_failed = true;
    }
    // A piece that no worker reported, such as one a failed worker had claimed, fails the whole
    // call.
    if (worker_failed || std::find(done.begin(), done.end(), false) != done.end()) {
        return ToolFailure{"Text recognition failed"};
    }
    return results;
}

}  // namespace quilmark::mac_tools::ocr
