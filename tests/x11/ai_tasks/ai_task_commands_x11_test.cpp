// The AI task commands and the task event, reached from a real page of the
// application in this process.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai_tasks/store.hpp"
#include "app_config/app_config.hpp"
#include "app_state/state.hpp"
#include "auth/auth.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "startup/startup.hpp"
#include "test_support/gtk_pump.hpp"
#include "test_support/process_folders.hpp"

using namespace quilmark;
using namespace test_support;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Writes the bytes in binary mode and replaces any earlier content, so the byte-for-byte
// comparisons below hold.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One application, main page and registry are shared by every test, because the GUI is built once
// in SetUpTestSuite. SetUp then rewrites the task files and list before each test.
class AiTaskCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A folder named with a fresh uuid under the system temp folder keeps each run's files
        // apart from other runs.
        root_ = new fs::path(fs::temp_directory_path() / ("qm-ai-tasks-" + paths::new_uuid()));
        use_folders_under(*root_);
        ::unsetenv("QUILMARK_AI_SERVICE_URL");
        gtk_init(nullptr, nullptr);
        // Makes this thread the owner of the default main context, so pump_until can drive GTK
        // events from the test thread.
        g_main_context_acquire(g_main_context_default());
        app_ = new shell::App(app_config::generate_context());
        // The setup hook registers an onboarded AppState over the work folder, plus the auth
        // state. The commands read these through the app.
        app_->setup = [](shell::App& a) -> Status {
            Settings s = Settings::defaults();
            s.onboarded = true;
            a.manage(std::make_shared<AppState>(*paths::work_dir(), s));
            a.manage(auth::make_app_state(a));
            return {};
        };
        registry_ = new commands::Registry(startup::build_registry(*app_));
        // The lambda captures nothing, so it reaches the app and registry through the static
        // pointers; every page invoke goes through startup's handler.
        app_->invoke_handler = [](shell::Invoke&& inv) { return startup::handle_invoke(*app_, *registry_, std::move(inv)); };
        // Only the main window's load sets the flag that the build waits on below.
        app_->page_loaded = [](shell::Window& w) {
            if (w.label() == "main") main_loaded_ = true;
        };
        ASSERT_TRUE(app_->build({"quilmark"}));
        // Pumping events until the main page has loaded gives run_js a page to run scripts in
        // before any test starts.
        ASSERT_TRUE(pump_until([] { return main_loaded_; }));
    }

    // Before each test, builds two tasks over real files. done_ is a completed layer task whose
    // result is its second layer. busy_ is a processing copy with no result or layers, and its
    // original file is never written.
    void SetUp() override {
        auto ai = ai_tasks::ai_dir(*app_);
        ASSERT_TRUE(ai.ok());
        ai_ = *ai;
        // Folders and names as the application makes them.
        t1_ = paths::new_uuid();
        t2_ = paths::new_uuid();
        originals_ = ai_ / "originals" / t1_;
        layers_ = ai_ / "layers" / (t1_ + "-1-" + paths::new_uuid());
        result_ = layers_ / "1.png";  // a layer task's result is one of its layer files
        fs::create_directories(originals_);
        fs::create_directories(layers_);
        write_file(originals_ / "1.png", "the original");
        write_file(layers_ / "0.png", "the base layer");
        // The explicit length of 8 keeps the embedded zero byte, which the const char* constructor
        // would stop at. This makes the byte check cover data past a NUL.
        write_file(result_, std::string("\xff\xd8\xff\0jpeg", 8));

        done_.id = t1_;
        done_.owner_id = "user-1";
        done_.status = ai_tasks::kCompleted;
        done_.created_at = done_.updated_at = "2026-12-16T09:00:00Z";
        done_.original_path = (originals_ / "1.png").string();
        done_.original_paths = {done_.original_path};
        done_.result_path = result_.string();
        done_.layer_decomposition = true;
        ai_tasks::AiLayer base;
        base.name = "fondo";
        base.path = (layers_ / "0.png").string();
        base.bounding_box = ai_tasks::LayerBox{{0, 0, 2, 2}, {0, 0, 1000, 1000}};
        ai_tasks::AiLayer top = base;
        top.name = "resultado";
        top.path = result_.string();
        done_.layers = {base, top};
        busy_ = done_;
        busy_.id = t2_;
        busy_.status = ai_tasks::kProcessing;
        busy_.original_path = (ai_ / "originals" / t2_ / "1.png").string();
        busy_.original_paths = {busy_.original_path};
        busy_.result_path.reset();
        busy_.layers.clear();
        // Holds the app's task lock around the save. The saved order, busy_ then done_, is what
        // the list test reads back.
        std::lock_guard l(app_->state<AppState>().ai_tasks_lock);
        ASSERT_TRUE(ai_tasks::save_tasks(*app_, {busy_, done_}).ok());
    }
    // `{id: '<t1>'` and the rest of a call's arguments.
    std::string with(const std::string& id, const std::string& rest = "}") const { return "{id: '" + id + "'" + rest; }

    // Calls the command through the page's invoke bridge; the tests read the ok or err key of what
    // run_js returns.
    static json invoke(const std::string& call) {
        return run_js(app_->get_window("main")->web_view(), "return await window.__QUILMARK__.invoke(" + call + ");");
    }
    // The binary answer is turned into a plain number array inside the page, so it can come back
    // as JSON.
    static json bytes_of(const std::string& args) {
        return run_js(app_->get_window("main")->web_view(),
                      "const b = await window.__QUILMARK__.invoke('ai_result_bytes', " + args +
                          "); return Array.from(new Uint8Array(b));");
    }
    // Rebuilds the bytes from the JSON numbers, one char each, zero bytes included.
    static std::string as_text(const json& bytes) {
        std::string out;
        for (const auto& b : bytes) out.push_back(char(b.get<int>()));
        return out;
    }

    static inline fs::path* root_ = nullptr;
    static inline shell::App* app_ = nullptr;
    static inline commands::Registry* registry_ = nullptr;
    // Set by the page_loaded hook; the suite setup pumps events until it turns true.
    static inline bool main_loaded_ = false;
    fs::path ai_, originals_, layers_, result_;
    std::string t1_, t2_;
    ai_tasks::AiTask done_, busy_;
};

// The script stringifies the answer, so it compares as text with write_tasks_json of the saved
// order.
TEST_F(AiTaskCommands, ListAnswersTheCompactListNewestFirst) {
    const json got = run_js(app_->get_window("main")->web_view(),
                            "return JSON.stringify(await window.__QUILMARK__.invoke('list_ai_tasks', {}));");
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"], ai_tasks::write_tasks_json({busy_, done_}));
}

// Without a layer the answer is the result file; layer 0 is the first layer and -1 the original.
// Layer -2, a task with no result yet, and an unknown id each give an error.
TEST_F(AiTaskCommands, ResultBytesAnswerTheFilesAsTheyAre) {
    EXPECT_EQ(as_text(bytes_of(with(t1_))["ok"]), std::string("\xff\xd8\xff\0jpeg", 8));
    EXPECT_EQ(as_text(bytes_of(with(t1_, ", layer: 0}"))["ok"]), "the base layer");
    EXPECT_EQ(as_text(bytes_of(with(t1_, ", layer: -1}"))["ok"]), "the original");
    EXPECT_EQ(bytes_of(with(t1_, ", layer: -2}"))["err"], "图层不存在");
    EXPECT_EQ(bytes_of(with(t2_))["err"], "结果暂不可用");
    EXPECT_EQ(bytes_of("{id: 'nope'}")["err"], "任务不存在");
}

TEST_F(AiTaskCommands, EveryWindowHearsAChangedTask) {
    run_js(app_->get_window("main")->web_view(),
           "window.__tasks = []; window.__QUILMARK__.listen('dornavel://ai-task-updated', t => __tasks.push(t));");
    // A worker's update, from a thread of its own.
    Result<ai_tasks::AiTask> failed = AppError::msg("not run");
    std::thread worker([&] { failed = ai_tasks::mark_failed(*app_, t2_, "AI 服务暂不可用"); });
    worker.join();
    ASSERT_TRUE(failed.ok());
    json heard;
    // Pumps GTK events until the page's listener has exactly one entry. This carries the event
    // posted from the worker thread to the page.
    ASSERT_TRUE(pump_until([&] {
        heard = run_js(app_->get_window("main")->web_view(), "return window.__tasks;");
        return heard["ok"].size() == 1;
    }));
    // The payload as sent: every key in the record's order.
    const json sent = run_js(app_->get_window("main")->web_view(), "return JSON.stringify(window.__tasks[0]);");
    EXPECT_EQ(sent["ok"], ai_tasks::write_task_json(*failed));
}

// busy_ cannot be deleted while processing, and retry is refused. A missing id and a fractional
// layer are argument errors, and only the layer message's prefix is checked.
TEST_F(AiTaskCommands, DeleteRetryAndOpenKeepTheirRules) {
    EXPECT_EQ(invoke("'delete_ai_task', " + with(t2_))["err"], "正在处理的任务不能删除");
    EXPECT_EQ(invoke("'retry_ai_task', " + with(t1_))["err"], "AI 整理尚未配置");
    EXPECT_EQ(invoke("'delete_ai_task', {}")["err"], "command delete_ai_task missing required key id");
    EXPECT_EQ(invoke("'ai_result_bytes', " + with(t1_, ", layer: 1.5}"))["err"].get<std::string>().rfind("invalid args `layer`", 0), 0u);

    // Deleting done_ answers null and removes both its originals and layers folders.
    const json deleted = invoke("'delete_ai_task', " + with(t1_));
    ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();
    EXPECT_TRUE(deleted["ok"].is_null());
    EXPECT_FALSE(fs::exists(originals_));
    EXPECT_FALSE(fs::exists(layers_));
    // Only busy_ remains, and opening done_'s original now reports an unknown task.
    EXPECT_EQ(invoke("'list_ai_tasks', {}")["ok"].size(), 1u);
    EXPECT_EQ(invoke("'open_ai_original', " + with(t1_))["err"], "任务不存在");
}

}  // namespace
