#pragma once
// The one secret-store item that keeps the refresh token between launches:
// service "com.brevanto.quilmark.supabase", account = the project reference.
// Implemented on the Secret Service (libsecret); no plain-text fallback.
#include <memory>
#include <optional>
#include <string>

namespace quilmark::auth {

inline constexpr const char* kSecretService = "com.brevanto.quilmark.supabase";
inline constexpr size_t kMaxRefreshTokenBytes = 2560;

class SecretStore {
public:
    enum class Outcome { Ok, NotFound, Failed };
    struct ReadResult {
        Outcome outcome = Outcome::Failed;
        std::string value;  // wiped by the reader when done
    };
    virtual ~SecretStore() = default;
    // interactive = false: never prompts (an unlock prompt fails instead).
    virtual ReadResult read(bool interactive) = 0;
    virtual bool save(const std::string& value, bool interactive) = 0;
    // Absent counts as done.
    virtual bool remove(bool interactive) = 0;
};

// The system keyring through the Secret Service.
std::shared_ptr<SecretStore> make_keyring_store(std::string project_ref);

// Overwrites the string's bytes before it is released.
void wipe(std::string& s);

}  // namespace quilmark::auth
