#pragma once
// The records read from the hosted service and their checks.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/auth.hpp"

namespace quilmark::auth {

struct RemoteUser {
    std::string id;
    std::optional<std::string> email;
    nlohmann::json app_metadata;  // null when missing
};

struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    uint64_t expires_in = 0;
    RemoteUser user;
    ~TokenResponse();  // wipes the tokens
    TokenResponse() = default;
    TokenResponse(const TokenResponse&) = default;
    TokenResponse& operator=(const TokenResponse&) = default;
};

std::optional<RemoteUser> read_remote_user(const nlohmann::json& v);
std::optional<TokenResponse> read_token_response(const nlohmann::json& v);
// Parses the body first; a body that is not JSON does not read.
std::optional<TokenResponse> read_token_response(const std::string& body);
// The id is a UUID, both tokens are present and 1 <= expires_in <= 86400.
bool validate_token_response(const TokenResponse& t);

// A UUID in the hyphenated, 32-digit, braced or URN form.
bool is_uuid(const std::string& text);

// "google" when app_metadata.provider is the text "google", else "email".
std::string provider_of(const RemoteUser& user);

nlohmann::ordered_json write_account_user(const AccountUser& user);

// Error values are account codes carried as Msg texts.
AppError code_error(const std::string& code);

}  // namespace quilmark::auth
