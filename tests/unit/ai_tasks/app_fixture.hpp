#pragma once
// An application with its state and a signed-in account, whose data folder
// is a fresh temporary folder; no display is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ai_tasks/store.hpp"
#include "app_state/state.hpp"
#include "auth/auth.hpp"
#include "paths/paths.hpp"
#include "shell/shell.hpp"

namespace quilmark::ai_tasks::testing {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/qm-ai-tasks-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A finished task with its two originals in originals/<id>/.
inline AiTask sample_task(const std::string& id, const char* status = kFailed) {
    AiTask t;
    t.id = id;
    t.owner_id = "user-1";
    t.status = status;
    t.created_at = "2026-01-02T03:04:05.678Z";
    t.updated_at = t.created_at;
    t.original_path = "/nowhere/" + id + "/1.png";
    t.original_paths = {t.original_path};
    t.output_ratio = "auto";
    t.prompt_profile = "single_minimal_v1";
    t.output_language = "es";
    return t;
}

// A finished task as the application makes it in the ai folder `ai`: a UUID
// id and its originals (written, `count` of them) in originals/<id>/.
inline AiTask own_task(const fs::path& ai, const char* status = kFailed, size_t count = 1) {
    AiTask t = sample_task(paths::new_uuid(), status);
    const fs::path folder = ai / "originals" / t.id;
    fs::create_directories(folder);
    t.original_paths.clear();
    for (size_t k = 1; k <= count; ++k) {
        t.original_paths.push_back((folder / (std::to_string(k) + ".png")).string());
        write_file(t.original_paths.back(), "png");
    }
    t.original_path = t.original_paths.front();
    return t;
}

// Every file below `folder`, by its path below it, in order.
inline std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().lexically_relative(folder).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
        app = std::make_unique<shell::App>(app_config::Context{});
        Settings s = Settings::defaults();
        s.language = Language::Es;
        app->manage(std::make_shared<AppState>(dir.path / "work", s));
        auto auth = std::make_shared<auth::AuthState>(auth::Config{}, nullptr);
        auth->session = auth::AuthSession{"user-1", "a@example.com", "email", "token", auth::Instant::max()};
        app->manage(auth);
    }

    AppState& state() { return app->state<AppState>(); }
    fs::path data() const { return paths::data_dir(); }
    fs::path ai() const { return data() / "ai"; }

    void store(const std::vector<AiTask>& tasks) {
        std::lock_guard l(state().ai_tasks_lock);
        ASSERT_TRUE(save_tasks(*app, tasks).ok());
    }
    std::vector<AiTask> stored() {
        std::lock_guard l(state().ai_tasks_lock);
        auto r = load_tasks(*app);
        EXPECT_TRUE(r.ok()) << r.error().display();
        return r.ok() ? *r : std::vector<AiTask>{};
    }

    TempDir dir;
    std::unique_ptr<shell::App> app;
};

}  // namespace quilmark::ai_tasks::testing
