#pragma once
// An application with its state and a signed-in account, no display, as the
// AI tasks' code sees it; its data folder is a fresh temporary folder.
#include <filesystem>
#include <memory>
#include <string>

#include "app_state/state.hpp"
#include "auth/auth.hpp"
#include "bench_util.hpp"
#include "shell/shell.hpp"

namespace ai_bench {

inline constexpr const char* kToken = "bench-token";
inline constexpr const char* kUser = "user-1";

struct BenchApp {
    explicit BenchApp(const std::string& name) : root(private_data_home(name)) {
        app = std::make_unique<quilmark::shell::App>(quilmark::app_config::generate_context());
        quilmark::Settings s = quilmark::Settings::defaults();
        s.save_directory = (root / "pictures").string();
        app->manage(std::make_shared<quilmark::AppState>(root / "work", s));
        auto auth = std::make_shared<quilmark::auth::AuthState>(quilmark::auth::Config{}, nullptr);
        auth->session = quilmark::auth::AuthSession{kUser, "ana@example.com", "email", kToken,
                                                    quilmark::auth::Instant::max()};
        app->manage(auth);
    }
    ~BenchApp() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    quilmark::AppState& state() { return app->state<quilmark::AppState>(); }

    std::filesystem::path root;
    std::unique_ptr<quilmark::shell::App> app;
};

}  // namespace ai_bench
