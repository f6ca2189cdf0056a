#pragma once
// The single-use loopback listener that receives the Google sign-in's
// callback: 127.0.0.1 only, an unguessable path, an exact Host, one strict
// GET; everything else gets a "400 Bad Request" page and the wait goes on.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quilmark::auth_oauth {

class CallbackListener {
public:
    CallbackListener(int fd, std::string bound_address, std::string callback_path);
    ~CallbackListener();
    CallbackListener(CallbackListener&& other) noexcept;
    CallbackListener& operator=(CallbackListener&&) = delete;
    CallbackListener(const CallbackListener&) = delete;

    int fd() const { return fd_; }
    const std::string& bound_address() const { return bound_address_; }  // "127.0.0.1:<port>"
    const std::string& callback_path() const { return callback_path_; }  // "/auth/callback/<64 hex>"

private:
    int fd_;
    std::string bound_address_;
    std::string callback_path_;
};

// "auth_oauth_listener" when the socket or its random path cannot be set up.
Result<CallbackListener> open_callback_listener();

// Waits for a valid callback: the code, or "auth_oauth_timeout",
// "auth_oauth_denied", "auth_oauth_canceled", "auth_oauth_listener".
Result<std::string> await_callback(const CallbackListener& listener, const std::atomic<bool>& cancel,
                                   std::chrono::milliseconds wait = std::chrono::seconds(300));

// How a request head is judged.
struct Judgement {
    enum class Kind { Valid, Denied, Invalid } kind = Kind::Invalid;
    std::string code;
};
Judgement judge_request(const std::string& head, const std::string& bound_address, const std::string& callback_path);

// Form-urlencoded query reading (percent-decoding, "+" as space).
std::vector<std::string> query_codes(const std::string& query);
bool query_has_error(const std::string& query);
std::string form_decode(const std::string& s);
std::string form_encode(const std::string& s);

// The whole HTTP answer for a valid (200) or invalid (400) callback.
std::string answer_page(bool ok);

// 32 lower-case hexadecimal digits of a new random (version 4) UUID from
// libsodium's generator; empty when that cannot start.
std::string random_hex_uuid();
// SHA-256 of the bytes, in Base64 (url-safe without padding, or standard).
std::string sha256_base64(const std::string& bytes, bool url_safe);

}  // namespace quilmark::auth_oauth
