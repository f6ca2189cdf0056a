// The local rules that protect the hosted service and the flows' state.
#include <glib.h>

#include "auth_flows/flows.hpp"

namespace quilmark::auth_flows {

using namespace std::chrono_literals;
using auth::code_error;

namespace {

// Decodes one UTF-8 scalar at i (input is valid UTF-8 from JSON); advances i.
char32_t next_scalar(const std::string& s, size_t& i) {
    // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
    // and 11110xxx gives 4, while any other byte counts as a single byte. Example: "é" is C3 A9;
    // C3 >> 5 == 6 gives length 2 and v = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Continuation bytes past the end are not read, but i still advances by the full length, so it
    // may pass s.size(); callers' loops stop on i < size.
    for (int k = 1; k < len && i + size_t(k) < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += size_t(len);
    return v;
}

// The Unicode White_Space set: tab through carriage return, space, NEL, no-break space, ogham
// space mark, en quad through hair space, line and paragraph separators, narrow no-break space,
// medium mathematical space and ideographic space.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

Result<std::string> check_email(const std::string& text) {
    // Trim Unicode white space at both ends, by scalar.
    size_t start = text.size(), end = 0;
    for (size_t i = 0; i < text.size();) {
        size_t at = i;
        if (!is_white(next_scalar(text, i))) {
            if (start == text.size()) start = at;
            end = i;
        }
    }
    if (start >= end) return code_error("auth_email");
    std::string t = text.substr(start, end - start);
    // The 254 limit counts bytes of the trimmed text, not scalars.
    if (t.empty() || t.size() > 254) return code_error("auth_email");
    // White space left inside the address rejects it.
    for (size_t i = 0; i < t.size();)
        if (is_white(next_scalar(t, i))) return code_error("auth_email");
    size_t at = t.find('@');
    if (at == std::string::npos || at == 0) return code_error("auth_email");
    std::string domain = t.substr(at + 1);
    if (domain.find('.') == std::string::npos || domain.find('@') != std::string::npos) return code_error("auth_email");
    // The trimmed text is returned with its case kept.
    return t;
}

Status check_password(const std::string& text, bool is_new) {
    size_t n = 0;
    // Counts scalars, not bytes: "pässwörd" is 10 bytes but 8 scalars, so it passes as a new
    // password.
    for (size_t i = 0; i < text.size(); ++n) next_scalar(text, i);
    // New passwords need at least 8 scalars, existing ones at least 1, and both at most 128.
    if (n > 128 || n < (is_new ? 8u : 1u)) return code_error("auth_password");
    return {};
}

Status check_pending_flow(const AuthState& state, const std::optional<auth::PendingAuthFlow>& flow,
                          const std::string& address, bool check_expiry) {
    if (!flow || flow->email.size() != address.size()) return code_error("auth_flow");
    for (size_t i = 0; i < address.size(); ++i)
        if (ascii_lower(flow->email[i]) != ascii_lower(address[i])) return code_error("auth_flow");
    // An instant equal to expires_at already counts as expired.
    if (check_expiry && !(state.now() < flow->expires_at)) return code_error("auth_flow");
    return {};
}

// Enforces two limits: a 5 s gap between any two sends and a 60 s gap per address. Both are
// recorded only when the send is allowed. Example: a send to a@x at t=0 is allowed; b@y at t=3 is
// refused; b@y at t=6 is allowed; a@x at t=30 is refused until t=60.
Status check_send_cooldown(AuthState& state, const std::string& address) {
    const auth::Instant now = state.now();
    // Expired entries are dropped first, so the map holds only live cooldowns.
    std::erase_if(state.send_cooldowns, [&](const auto& e) { return e.second <= now; });
    gchar* lowered = g_utf8_strdown(address.c_str(), gssize(address.size()));
    // When g_utf8_strdown gives null, the raw address is the key.
    std::string key = lowered ? lowered : address;
    g_free(lowered);
    if (state.next_send_at && *state.next_send_at > now) return code_error("auth_rate_limit");
    if (state.send_cooldowns.count(key)) return code_error("auth_rate_limit");
    state.send_cooldowns[key] = now + 60s;
    state.next_send_at = now + 5s;
    return {};
}

auth::PendingAuthFlow start_pending_flow(const AuthState& state, const std::string& address) {
    // A pending flow lasts 600 s from now.
    return auth::PendingAuthFlow{address, state.now() + 600s};
}

std::optional<std::string> signup_user_id(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    // A top-level "id" that is present but not text answers none without looking at "user".
    if (auto id = reply.find("id"); id != reply.end()) {
        if (id->is_string()) return id->get<std::string>();
        return std::nullopt;
    }
    if (auto user = reply.find("user"); user != reply.end() && user->is_object()) {
        if (auto id = user->find("id"); id != user->end() && id->is_string()) return id->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace quilmark::auth_flows
