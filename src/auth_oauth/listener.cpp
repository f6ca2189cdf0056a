#include "auth_oauth/listener.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

#include "auth/auth.hpp"
#include "auth/tokens.hpp"
#include "core/quit.hpp"

namespace quilmark::auth_oauth {

using namespace std::chrono_literals;
using auth::code_error;
using Clock = std::chrono::steady_clock;

namespace {

// Replaces the address-bar URL with '/' so the token path and code do not stay in the visible
// address or history. answer_page allows this script by a hash computed from this same constant,
// so editing the text keeps the policy in step.
constexpr const char* kScript = "history.replaceState(null,'','/');";
constexpr const char* kValidMessage =
    "Authorization received. Return to Quilmark to check the result. You may close this page. / "
    "授权回调已收到，请返回 Quilmark 查看结果，可关闭此页面。";
constexpr const char* kInvalidMessage = "Invalid callback. Return to Quilmark. / 回调无效，请返回 Quilmark。";
// Upper bound on a request head, counting its closing blank line; longer heads are rejected rather
// than read further.
constexpr size_t kMaxHead = 8192;

// Goes through unsigned char so bytes above 0x7f never reach tolower as negative values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Only spaces and tabs count as blank; an all-blank value gives an empty string.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Checks only the shape of each sequence: the lead byte gives the length and every following byte
// must be of the form 10xxxxxx.
bool utf8_valid(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Example: 0xE6 has top four bits 1110 (14), so it must be followed by two continuation
        // bytes; a lone 0xFF gives 0 and fails.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += len;
    }
    return true;
}

bool is_loopback(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// Each send waits at most 200 ms; on timeout or error the rest is dropped silently, since the
// reply is a courtesy to the browser. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void send_all(int fd, const std::string& data) {
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += size_t(n);
    }
}

// Reads one request head; empty when unreadable. Sets `cancelled` when the
// cancel flag stopped the reading.
std::string read_head(int fd, Clock::time_point deadline, const std::atomic<bool>& cancel, bool& cancelled) {
    // A 100 ms receive timeout makes recv return regularly, so the loop can notice cancel or quit
    // between waits.
    timeval tv{0, 100000};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return {};
    // One connection gets at most two seconds and never more than the overall deadline, so a
    // silent client cannot hold the single accepting loop for long.
    const auto until = std::min(Clock::now() + 2s, deadline);
    std::string buf;
    char chunk[512];
    while (Clock::now() < until) {
        if (cancel.load() || quit::requested()) {
            cancelled = true;
            return {};
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // A timeout with room left in the buffer just polls again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (buf.size() < kMaxHead) continue;
            return {};
        }
        if (n <= 0) return {};
        buf.append(chunk, size_t(n));
        size_t end = buf.find("\r\n\r\n");
        // Anything after the blank line, such as a body, is dropped; a head whose end lies past
        // kMaxHead is refused.
        if (end != std::string::npos && end + 4 <= kMaxHead) {
            std::string head = buf.substr(0, end + 4);
            if (!utf8_valid(head)) return {};
            return head;
        }
        // Stops once more than kMaxHead bytes have arrived without a complete head.
        if (buf.size() > kMaxHead) return {};
    }
    return {};
}

}  // namespace

CallbackListener::CallbackListener(int fd, std::string bound_address, std::string callback_path)
    : fd_(fd), bound_address_(std::move(bound_address)), callback_path_(std::move(callback_path)) {}

// Leaves the source at -1 so only one destructor closes the descriptor.
CallbackListener::CallbackListener(CallbackListener&& other) noexcept
    : fd_(other.fd_), bound_address_(std::move(other.bound_address_)), callback_path_(std::move(other.callback_path_)) {
    other.fd_ = -1;
}

CallbackListener::~CallbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

// Sixteen random bytes with the version and variant bits forced give 32 hex characters, 122 of
// their 128 bits random. The result is empty when libsodium cannot initialise.
std::string random_hex_uuid() {
    // libsodium's generator is the system's cryptographic one; when it cannot
    // start there is no random text at all, never a weaker one.
    if (sodium_init() < 0) return {};
    unsigned char u[16];
    randombytes_buf(u, sizeof u);
    u[6] = static_cast<unsigned char>((u[6] & 0x0f) | 0x40);  // version 4
    u[8] = static_cast<unsigned char>((u[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : u) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

// The buffer is sized for the padded standard alphabet, at least as long as the unpadded URL-safe
// form, so both variants fit: 32 digest bytes make 44 padded characters. An empty result means
// libsodium failed to initialise.
std::string sha256_base64(const std::string& bytes, bool url_safe) {
    if (sodium_init() < 0) return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const int variant = url_safe ? sodium_base64_VARIANT_URLSAFE_NO_PADDING : sodium_base64_VARIANT_ORIGINAL;
    char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, digest, sizeof digest, variant);
    return out;
}

// Non-blocking, so accept4 in await_callback returns at once when nobody is waiting. Port 0 lets
// the kernel choose, and getsockname reads the choice back.
Result<CallbackListener> open_callback_listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return code_error("auth_oauth_listener");
    // Every failure after the socket exists goes through here so the descriptor is closed.
    auto fail = [fd]() -> Result<CallbackListener> {
        ::close(fd);
        return code_error("auth_oauth_listener");
    };
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail();
    if (::listen(fd, 128) != 0) return fail();
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail();
    std::string bound = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    const std::string token = random_hex_uuid() + random_hex_uuid();
    // If either random call came back empty the token has 32 or 0 characters, so opening fails
    // instead of using a short path.
    if (token.size() != 64) return fail();
    std::string path = "/auth/callback/" + token;
    return CallbackListener(fd, std::move(bound), std::move(path));
}

// '+' becomes a space; %XX is decoded only when two hex digits follow, otherwise the '%' is kept.
// Example: "a%2Bb+c" gives "a+b c", and "%4" stays "%4".
std::string form_decode(const std::string& s) {
    std::string out;
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 &&
                   hexval(s[i + 2]) >= 0) {
            out.push_back(char(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Keeps letters, digits and *-._ as they are, turns space into '+' and writes every other byte as
// %XX in upper case; "a b/" gives "a+b%2F".
std::string form_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(char(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

namespace {

// Splits on '&' before decoding, so an encoded %26 stays inside its value. Empty parts are
// skipped, and a key without '=' gets an empty value. "code=a%26b&&x" gives (code, a&b) and (x,
// "").
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string part = query.substr(start, amp - start);
        if (!part.empty()) {
            size_t eq = part.find('=');
            std::string k = eq == std::string::npos ? part : part.substr(0, eq);
            std::string v = eq == std::string::npos ? std::string() : part.substr(eq + 1);
            out.emplace_back(form_decode(k), form_decode(v));
        }
        start = amp + 1;
    }
    return out;
}

}  // namespace

// Keeps every code value in order, repeats included, so judge_request can refuse a query that
// carries two.
std::vector<std::string> query_codes(const std::string& query) {
    std::vector<std::string> codes;
    for (auto& [k, v] : query_pairs(query))
        if (k == "code") codes.push_back(v);
    return codes;
}

// The key alone counts, even with an empty value.
bool query_has_error(const std::string& query) {
    for (auto& [k, v] : query_pairs(query))
        if (k == "error") return true;
    return false;
}

// Every rejection returns the same default Judgement, which await_callback also uses for an
// unreadable head.
Judgement judge_request(const std::string& head, const std::string& bound_address, const std::string& callback_path) {
    Judgement invalid;
    std::vector<std::string> lines;
    size_t start = 0;
    // A head from read_head ends in CRLFCRLF, so the last two entries are empty; the header loop
    // skips them.
    while (true) {
        size_t e = head.find("\r\n", start);
        if (e == std::string::npos) {
            lines.push_back(head.substr(start));
            break;
        }
        lines.push_back(head.substr(start, e - start));
        start = e + 2;
    }
    if (lines.empty()) return invalid;
    std::istringstream first(lines[0]);
    std::vector<std::string> words;
    for (std::string w; first >> w;) words.push_back(w);
    // The request line must be exactly three words, and only GET over HTTP/1.1 is accepted.
    if (words.size() != 3 || words[0] != "GET" || words[2] != "HTTP/1.1") return invalid;
    const std::string& target = words[1];
    // Only an origin-form path passes: an absolute URL fails the '/' test and a leading "//" is
    // refused.
    if (target.empty() || target[0] != '/' || target.rfind("//", 0) == 0) return invalid;
    int hosts = 0;
    std::string host;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        size_t colon = lines[i].find(':');
        // One header line without a colon spoils the whole request.
        if (colon == std::string::npos) return invalid;
        std::string name = lower(lines[i].substr(0, colon));
        std::string value = trim(lines[i].substr(colon + 1));
        if (name == "host") {
            ++hosts;
            host = value;
        } else if (name == "transfer-encoding") {
            return invalid;
        } else if (name == "content-length" && value != "0") {
            return invalid;
        }
    }
    // Exactly one Host, equal to the bound address; "localhost:54321" fails even though it reaches
    // the same socket.
    if (hosts != 1 || host != bound_address) return invalid;
    if (target.find('#') != std::string::npos) return invalid;
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
    // The path is compared undecoded, so a percent-encoded copy of the token does not match.
    if (path != callback_path) return invalid;
    auto codes = query_codes(query);
    // No code at all counts as a denial, with or without an error parameter:
    // "?error=access_denied" and an empty query both give Denied.
    if (codes.empty()) return Judgement{Judgement::Kind::Denied, {}};
    // A second code, or a code next to an error key, makes the request invalid rather than denied.
    if (codes.size() != 1 || query_has_error(query)) return invalid;
    const std::string& code = codes[0];
    // The decoded code must be 1 to 2048 bytes of printable ASCII without spaces, so "%20" inside
    // it fails.
    if (code.empty() || code.size() > 2048) return invalid;
    for (unsigned char c : code)
        if (c < 33 || c > 126) return invalid;
    return Judgement{Judgement::Kind::Valid, code};
}

// ok is true for both Valid and Denied, giving 200 with the received message; otherwise 400. The
// policy allows no source except the one hashed inline script, and no-referrer keeps the callback
// URL out of later requests.
std::string answer_page(bool ok) {
    const std::string page = std::string("<!doctype html><meta charset=utf-8><meta name=referrer content=no-referrer>"
                                         "<title>Quilmark</title><h1>Quilmark</h1><p>") +
                             (ok ? kValidMessage : kInvalidMessage) + "</p><script>" + kScript + "</script>";
    std::string out = std::string("HTTP/1.1 ") + (ok ? "200 OK" : "400 Bad Request") + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    // std::string size counts bytes, so the length is right for the multi-byte UTF-8 text in the
    // page.
    out += "Content-Length: " + std::to_string(page.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "Referrer-Policy: no-referrer\r\n";
    out += "Content-Security-Policy: default-src 'none'; script-src 'sha256-" + sha256_base64(kScript, false) +
           "'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";
    out += "Connection: close\r\n\r\n";
    return out + page;
}

// Cancel and quit are checked before the deadline on every pass, so a cancel that comes late is
// still reported as cancelled.
Result<std::string> await_callback(const CallbackListener& listener, const std::atomic<bool>& cancel,
                                   std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (true) {
        // Quitting ends the wait like a cancel.
        if (cancel.load() || quit::requested()) return code_error("auth_oauth_canceled");
        if (Clock::now() >= deadline) return code_error("auth_oauth_timeout");
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        int conn = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR) continue;
            // These errors mean the listening socket itself is unusable, so waiting ends.
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK || errno == EOPNOTSUPP || errno == EFAULT)
                return code_error("auth_oauth_listener");
            // Nothing waiting, or one connection failed (reset before it was
            // taken, out of descriptors for a moment): keep waiting.
            std::this_thread::sleep_for(25ms);
            continue;
        }
        // Connections from outside loopback are closed without a reply.
        if (!is_loopback(peer)) {
            ::close(conn);
            continue;
        }
        bool cancelled = false;
        std::string head = read_head(conn, deadline, cancel, cancelled);
        // An empty head (timeout, too long, invalid UTF-8, closed early) is judged invalid and
        // still gets a 400.
        Judgement j = head.empty() ? Judgement{} : judge_request(head, listener.bound_address(), listener.callback_path());
        // A cancel during reading wins even over a valid code, and the browser gets no reply.
        if (cancelled || cancel.load()) {
            ::close(conn);
            return code_error("auth_oauth_canceled");
        }
        // The reply goes out before the close. An Invalid request then falls through and the loop
        // waits for the next connection.
        send_all(conn, answer_page(j.kind != Judgement::Kind::Invalid));
        ::close(conn);
        if (j.kind == Judgement::Kind::Valid) return j.code;
        if (j.kind == Judgement::Kind::Denied) return code_error("auth_oauth_denied");
    }
}

}  // namespace quilmark::auth_oauth
