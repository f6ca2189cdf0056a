/*
 * Turns JSON from the hosted service into RemoteUser and TokenResponse records and checks them
 * before any session is built. The readers check only presence and types; validate_token_response
 * adds the value rules (a UUID id, non-empty tokens, a bounded lifetime), which store_session and
 * the flows rely on. Token strings are wiped in the records when they are destroyed, and in the
 * parsed JSON once they have been read.
 */
#include "auth/tokens.hpp"

#include <cctype>

#include "auth/secret_store.hpp"

namespace quilmark::auth {

using nlohmann::json;

// Runs for every copy, including those made by the defaulted copy operations, so each copy of a
// token is wiped on its own.
TokenResponse::~TokenResponse() {
    wipe(access_token);
    wipe(refresh_token);
}

std::optional<RemoteUser> read_remote_user(const json& v) {
    if (!v.is_object()) return std::nullopt;
    auto id = v.find("id");
    if (id == v.end() || !id->is_string()) return std::nullopt;
    RemoteUser u;
    u.id = id->get<std::string>();
    // A missing or null email stays absent; any other non-string value rejects the whole user.
    if (auto e = v.find("email"); e != v.end() && !e->is_null()) {
        if (!e->is_string()) return std::nullopt;
        u.email = e->get<std::string>();
    }
    if (auto m = v.find("app_metadata"); m != v.end()) u.app_metadata = *m;
    return u;
}

std::optional<TokenResponse> read_token_response(const json& v) {
    if (!v.is_object()) return std::nullopt;
    auto a = v.find("access_token");
    auto r = v.find("refresh_token");
    auto e = v.find("expires_in");
    auto u = v.find("user");
    if (a == v.end() || r == v.end() || e == v.end() || u == v.end()) return std::nullopt;
    if (!a->is_string() || !r->is_string() || !e->is_number_unsigned()) {
        // A non-negative integer written without a sign reads as unsigned;
        // negative and fractional numbers do not read.
        if (!(e->is_number_integer() && e->get<int64_t>() >= 0) || !a->is_string() || !r->is_string())
            return std::nullopt;
    }
    auto user = read_remote_user(*u);
    if (!user) return std::nullopt;
    TokenResponse t;
    t.access_token = a->get<std::string>();
    t.refresh_token = r->get<std::string>();
    // Reached only with a non-negative integer, so the conversion to uint64_t keeps the value.
    t.expires_in = e->get<uint64_t>();
    t.user = std::move(*user);
    return t;
}

std::optional<TokenResponse> read_token_response(const std::string& body) {
    // With exceptions off, bad input gives a discarded value instead of throwing.
    json v = json::parse(body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    auto t = read_token_response(v);
    // The parsed copy held the tokens too.
    if (v.is_object()) {
        for (const char* k : {"access_token", "refresh_token"}) {
            auto it = v.find(k);
            if (it != v.end() && it->is_string()) wipe(it->get_ref<std::string&>());
        }
    }
    return t;
}

bool validate_token_response(const TokenResponse& t) {
    return is_uuid(t.user.id) && !t.access_token.empty() && !t.refresh_token.empty() && t.expires_in >= 1 &&
           t.expires_in <= 86400;
}

// Example: "{" + 36 characters + "}" loses its braces, and the 36 are checked as hex with dashes
// at 8, 13, 18 and 23; a "urn:uuid:" prefix is removed the same way. Either case of hex passes,
// and version digits are not checked.
bool is_uuid(const std::string& text) {
    std::string s = text;
    if (s.rfind("urn:uuid:", 0) == 0) s = s.substr(9);
    else if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (s.size() == 32) {
        for (char c : s)
            if (!hex(c)) return false;
        return true;
    }
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !hex(s[i])) return false;
    }
    return true;
}

std::string provider_of(const RemoteUser& user) {
    if (user.app_metadata.is_object()) {
        auto p = user.app_metadata.find("provider");
        if (p != user.app_metadata.end() && p->is_string() && p->get<std::string>() == "google") return "google";
    }
    return "email";
}

// ordered_json keeps the keys in the order id, address, provider.
nlohmann::ordered_json write_account_user(const AccountUser& user) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = user.id;
    j["address"] = user.address;
    j["provider"] = user.provider;
    return j;
}

AppError code_error(const std::string& code) { return AppError::msg(code); }

}  // namespace quilmark::auth
