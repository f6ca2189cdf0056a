/*
 * A cpp-httplib server runs on its own thread, and most routes pass through a wrapper that logs
 * the request, may wait, then checks the apikey under mutex_ before calling a member handler. That
 * one lock covers the maps and the test controls alike. Users are keyed by lower-cased e-mail.
 * signup, resend and recover put a six-digit code into codes_, and verify spends it and issues a
 * session. session_for makes a new access and refresh token on each call; access_ backs the bearer
 * checks, refresh_ entries are spent on use, and pkce_ links authorize's one-time code to its
 * challenge.
 */
#pragma once
// A local stand-in for the hosted authentication service on 127.0.0.1 with
// an ephemeral port, speaking its wire format under /auth/v1: sign-up,
// resend, verify, token (password, refresh_token, pkce; refresh tokens
// rotate), recover, user update, logout, settings and the Google authorize
// redirect. It records what it received; tests read the e-mailed codes from
// it and can force answers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

namespace quilmark::fakes {

class FakeAuth {
public:
    // Requests through the route wrapper must carry exactly this apikey header, or they get 401
    // before any handler runs.
    static constexpr const char* kKey = "sb_publishable_fakefakefakefakefakefakefake00";
    static constexpr const char* kRef = "fakeprojectref000000";

    // A user made by the Google authorize flow is confirmed, has provider "google" and has an
    // empty password.
    struct User {
        std::string id;
        std::string email;
        std::string password;
        bool confirmed = false;
        std::string provider = "email";
    };
    // apikey and authorization hold empty strings when the header is absent, and are always empty
    // for /authorize.
    struct Request {
        std::string method;
        std::string path;  // with the query
        std::string body;
        std::string apikey;
        std::string authorization;
    };

    FakeAuth() {
        using httplib::Request;
        using httplib::Response;
        // The request is logged under mutex_ even if its apikey is wrong. The lock is released
        // during the refresh delay so other requests are not held up, then taken again for the
        // check and the handler.
        auto route = [this](auto handler) {
            return [this, handler](const httplib::Request& req, httplib::Response& res) {
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back({req.method, req.target, req.body, req.get_header_value("apikey"),
                                         req.get_header_value("Authorization")});
                }
                // Recorded at once, answered after the delay.
                if (req.path == "/auth/v1/token" && req.get_param_value("grant_type") == "refresh_token")
                    std::this_thread::sleep_for(std::chrono::milliseconds(refresh_delay_ms_.load()));
                std::lock_guard lock(mutex_);
                if (req.get_header_value("apikey") != kKey) return reply(res, 401, {{"msg", "no apikey"}});
                (this->*handler)(req, res);
            };
        };
        server_.Post("/auth/v1/signup", route(&FakeAuth::signup));
        server_.Post("/auth/v1/resend", route(&FakeAuth::resend));
        server_.Post("/auth/v1/verify", route(&FakeAuth::verify));
        server_.Post("/auth/v1/token", route(&FakeAuth::token));
        server_.Post("/auth/v1/recover", route(&FakeAuth::recover));
        server_.Put("/auth/v1/user", route(&FakeAuth::update_user));
        server_.Post("/auth/v1/logout", route(&FakeAuth::logout));
        server_.Get("/auth/v1/settings", route(&FakeAuth::settings));
        // The browser reaches /authorize without the apikey.
        server_.Get("/auth/v1/authorize", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.method, req.target, {}, {}, {}});
            authorize(req, res);
        });
        // bind_to_any_port picks an ephemeral port; the thread then runs the accept loop on it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would leave it running for ever.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeAuth() {
        // stop() makes listen_after_bind return, so the thread can be joined.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    FakeAuth(const FakeAuth&) = delete;
    FakeAuth& operator=(const FakeAuth&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/auth/v1"; }

    // Test controls.
    void add_user(const std::string& email, const std::string& password, bool confirmed = true,
                  const std::string& provider = "email") {
        std::lock_guard lock(mutex_);
        // Replaces any existing user with that address, giving it a new id.
        users_[lower(email)] = User{new_uuid(), lower(email), password, confirmed, provider};
    }
    std::optional<User> user(const std::string& email) {
        std::lock_guard lock(mutex_);
        auto it = users_.find(lower(email));
        if (it == users_.end()) return std::nullopt;
        return it->second;
    }
    std::string last_code(const std::string& email) {
        // Returns the latest code issued for the address; empty if none was issued or verify has
        // spent it.
        std::lock_guard lock(mutex_);
        auto it = codes_.find(lower(email));
        return it == codes_.end() ? std::string() : it->second;
    }
    // Affects only sessions issued afterwards; access tokens are never checked for expiry here.
    void set_expires_in(uint64_t s) { expires_in_.store(s); }
    // Every refresh is answered this long after it came (0 = at once).
    void set_refresh_delay(std::chrono::milliseconds d) { refresh_delay_ms_.store(d.count()); }
    // Forces the status of the next refresh answers (0 = normal).
    void set_refresh_status(int s) { refresh_status_.store(s); }
    void set_google_enabled(bool on) { google_enabled_.store(on); }
    // The authorize redirect carries error=access_denied instead of a code.
    void set_google_denies(bool on) { google_denies_.store(on); }
    void set_google_email(std::string email) {
        std::lock_guard lock(mutex_);
        google_email_ = std::move(email);
    }
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t count(const std::string& method, const std::string& path_prefix) {
        // rfind(prefix, 0) tests whether the path starts with the prefix, and the path includes
        // the query, so "/auth/v1/token" counts every grant type.
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (auto& r : requests_)
            if (r.method == method && r.path.rfind(path_prefix, 0) == 0) ++n;
        return n;
    }
    // Refresh tokens the service still accepts.
    size_t live_refresh_tokens() {
        std::lock_guard lock(mutex_);
        return refresh_.size();
    }

private:
    using json = nlohmann::json;

    static void reply(httplib::Response& res, int status, const json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }
    static std::string new_uuid() {
        // 32 random hex digits grouped 8-4-4-4-12. Every caller holds mutex_, which guards this
        // shared static generator.
        static std::mt19937_64 rng{std::random_device{}()};
        const char* hex = "0123456789abcdef";
        std::string s;
        for (int i = 0; i < 32; ++i) {
            if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
            s += hex[rng() % 16];
        }
        return s;
    }
    std::string new_code() {
        static std::mt19937 rng{std::random_device{}()};
        // Always six digits: 100000 plus a value in 0..899999.
        return std::to_string(100000 + rng() % 900000);
    }
    json session_for(const User& u) {
        // Each call adds one access and one refresh token. Access tokens are never removed;
        // refresh tokens leave only through the refresh grant or a global logout.
        std::string access = "at-" + new_uuid();
        std::string refresh = "rt-" + new_uuid();
        access_[access] = u.email;
        refresh_[refresh] = u.email;
        return {{"access_token", access},
                {"token_type", "bearer"},
                {"expires_in", expires_in_.load()},
                {"refresh_token", refresh},
                {"user",
                 {{"id", u.id}, {"email", u.email}, {"app_metadata", {{"provider", u.provider}}}}}};
    }
    // Addresses are kept in lower case, as the service does.
    static json body_of(const httplib::Request& req) {
        // Invalid JSON or a non-object body becomes an empty object, so the value() lookups fall
        // back to their defaults.
        json v = json::parse(req.body, nullptr, false);
        if (v.is_discarded() || !v.is_object()) return json::object();
        if (v.contains("email") && v["email"].is_string()) v["email"] = lower(v["email"].get<std::string>());
        return v;
    }
    static std::string lower(std::string s) {
        for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    std::optional<std::string> bearer_user(const httplib::Request& req) {
        std::string h = req.get_header_value("Authorization");
        // Everything after "Bearer " is looked up as an access token.
        if (h.rfind("Bearer ", 0) != 0) return std::nullopt;
        auto it = access_.find(h.substr(7));
        if (it == access_.end()) return std::nullopt;
        return it->second;
    }

    void signup(const httplib::Request& req, httplib::Response& res) {
        json b = body_of(req);
        std::string email = b.value("email", "");
        // A repeat sign-up keeps the existing password and confirmed state and only issues a new
        // code; a missing e-mail is stored under the key "".
        if (!users_.count(email)) users_[email] = User{new_uuid(), email, b.value("password", ""), false};
        codes_[email] = new_code();
        reply(res, 200, {{"id", users_[email].id}, {"email", email}, {"session", nullptr}});
    }
    void resend(const httplib::Request& req, httplib::Response& res) {
        json b = body_of(req);
        // Issues a code even for an unknown address, but verify then fails because no user exists.
        codes_[b.value("email", "")] = new_code();
        reply(res, 200, json::object());
    }
    void recover(const httplib::Request& req, httplib::Response& res) {
        json b = body_of(req);
        std::string email = b.value("email", "");
        // Answers 200 whether or not the address is known; only known addresses get a code.
        if (users_.count(email)) codes_[email] = new_code();
        reply(res, 200, json::object());
    }
    void verify(const httplib::Request& req, httplib::Response& res) {
        json b = body_of(req);
        std::string email = b.value("email", "");
        auto it = codes_.find(email);
        // The code is erased only on success, so after a wrong code a retry with the right one
        // still works.
        if (it == codes_.end() || it->second != b.value("token", "") || !users_.count(email))
            return reply(res, 403, {{"error_code", "otp_expired"}, {"msg", "Token has expired or is invalid"}});
        codes_.erase(it);
        users_[email].confirmed = true;
        reply(res, 200, session_for(users_[email]));
    }
    void token(const httplib::Request& req, httplib::Response& res) {
        // grant_type comes from the query string, and the credentials come from the JSON body.
        std::string grant = req.get_param_value("grant_type");
        json b = body_of(req);
        if (grant == "password") {
            auto it = users_.find(b.value("email", ""));
            if (it == users_.end() || it->second.password != b.value("password", ""))
                return reply(res, 400, {{"error_code", "invalid_credentials"}});
            // The password is checked first, so a wrong password on an unconfirmed account gives
            // invalid_credentials.
            if (!it->second.confirmed) return reply(res, 400, {{"error_code", "email_not_confirmed"}});
            return reply(res, 200, session_for(it->second));
        }
        if (grant == "refresh_token") {
            // A nonzero forced status answers before the lookup, so the presented refresh token is
            // not spent.
            if (int forced = refresh_status_.load()) return reply(res, forced, {{"error_code", "forced"}});
            auto it = refresh_.find(b.value("refresh_token", ""));
            if (it == refresh_.end()) return reply(res, 400, {{"error_code", "refresh_token_not_found"}});
            std::string email = it->second;
            refresh_.erase(it);  // rotation: the old token is spent
            return reply(res, 200, session_for(users_[email]));
        }
        if (grant == "pkce") {
            // The auth code is erased before the verifier is checked, so a wrong verifier spends
            // it and a retry gets 404.
            auto it = pkce_.find(b.value("auth_code", ""));
            if (it == pkce_.end()) return reply(res, 404, {{"error_code", "flow_state_not_found"}});
            auto [email, challenge] = it->second;
            pkce_.erase(it);
            if (challenge != challenge_of(b.value("code_verifier", "")))
                return reply(res, 400, {{"error_code", "bad_code_verifier"}});
            return reply(res, 200, session_for(users_[email]));
        }
        reply(res, 400, {{"error_code", "unsupported_grant_type"}});
    }
    void update_user(const httplib::Request& req, httplib::Response& res) {
        auto email = bearer_user(req);
        if (!email) return reply(res, 401, {{"error_code", "bad_jwt"}});
        json b = body_of(req);
        std::string pw = b.value("password", "");
        // Setting the current password again is refused with 422; any other value, even an empty
        // one, replaces it.
        if (pw == users_[*email].password) return reply(res, 422, {{"error_code", "same_password"}});
        users_[*email].password = pw;
        reply(res, 200, {{"id", users_[*email].id}, {"email", *email}});
    }
    void logout(const httplib::Request& req, httplib::Response& res) {
        auto email = bearer_user(req);
        if (!email) return reply(res, 401, {{"error_code", "bad_jwt"}});
        // Only scope=global revokes refresh tokens, all of that user's; other scopes change
        // nothing but still answer 204. The access token stays valid in either case.
        if (req.get_param_value("scope") == "global") {
            for (auto it = refresh_.begin(); it != refresh_.end();)
                it = it->second == *email ? refresh_.erase(it) : std::next(it);
        }
        res.status = 204;
    }
    void settings(const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"external", {{"google", google_enabled_.load()}, {"email", true}}}});
    }
    void authorize(const httplib::Request& req, httplib::Response& res) {
        std::string redirect = req.get_param_value("redirect_to");
        // The method must be exactly lower-case "s256", and redirect_to must be present.
        if (req.get_param_value("provider") != "google" || req.get_param_value("code_challenge_method") != "s256" ||
            redirect.empty())
            return reply(res, 400, {{"error_code", "validation_failed"}});
        if (google_denies_.load()) {
            res.status = 302;
            res.set_header("Location", redirect + "?error=access_denied&error_description=denied");
            return;
        }
        std::string email = google_email_;
        // The first authorize creates a confirmed google user for google_email_; later ones reuse
        // it.
        if (!users_.count(email)) users_[email] = User{new_uuid(), email, "", true, "google"};
        std::string code = new_uuid();
        // The one-time code pairs the address with the client's challenge for the later pkce
        // grant.
        pkce_[code] = {email, req.get_param_value("code_challenge")};
        res.status = 302;
        res.set_header("Location", redirect + "?code=" + code);
    }
    static std::string challenge_of(const std::string& verifier) {
        // SHA-256 of the verifier in base64url without padding (32 bytes give 43 characters), to
        // compare with the code_challenge sent to authorize.
        if (sodium_init() < 0) return {};
        unsigned char d[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
        char out[64];
        sodium_bin2base64(out, sizeof out, d, sizeof d, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        return out;
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    // Keyed by lower-cased e-mail.
    std::map<std::string, User> users_;
    std::map<std::string, std::string> codes_;
    std::map<std::string, std::string> access_;
    // Refresh token to e-mail; its size is what live_refresh_tokens reports.
    std::map<std::string, std::string> refresh_;
    // One-time authorize code to its (e-mail, code_challenge) pair.
    std::map<std::string, std::pair<std::string, std::string>> pkce_;
    std::vector<Request> requests_;
    std::atomic<uint64_t> expires_in_{3600};
    std::atomic<int> refresh_status_{0};
    std::atomic<int64_t> refresh_delay_ms_{0};
    std::atomic<bool> google_enabled_{true};
    std::atomic<bool> google_denies_{false};
    std::string google_email_ = "google.user@example.com";
};

}  // namespace quilmark::fakes
