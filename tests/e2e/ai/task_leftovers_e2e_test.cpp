// What a start sweeps of the ai folder, in the real application: what a
// submission or a layer split ended with the process left before the task
// list named it, and never the files of tasks that a lost list no longer
// names.
#include "ai_road.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace ai_e2e;

namespace {

class TaskLeftovers : public AiRoad {
protected:
    TaskLeftovers() : AiRoad("qm-leftovers-") {}

    void SetUp() override {
        AiRoad::SetUp();
        AiJobPlan plan;
        plan.polls = 1;
        ai_.set_plan(plan);
    }

    // A new capture's region sent to the AI; the task's id.
    std::string submit_new(bool layers, const json& region = kRegion) {
        json args = {{"region", region}, {"generation", capture()}, {"annotations", json::array()}};
        if (layers) args["layerDecomposition"] = true;
        const json r = call("submit_ai_task", args);
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        return r.contains("ok") ? r["ok"]["id"].get<std::string>() : "";
    }

    // The start after a restart, once the kept sign-in is restored.
    void start_signed_in() {
        ASSERT_NO_FATAL_FAILURE(start_driven());
        const json session = main_call("auth_session");
        ASSERT_TRUE(session.contains("ok") && session["ok"].is_object()) << session.dump();
    }

    // Ends the application as the system does: no chance to tidy up.
    void kill_app() {
        const pid_t app = app_pid();
        ASSERT_GT(app, 0);
        ASSERT_EQ(kill(app, SIGKILL), 0);
        ASSERT_TRUE(wait_for([&] { return app_pid() < 0; }, 20s));
    }

    // Every file below `folder`, by its path below it.
    static std::vector<std::string> files_below(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) out.push_back(e.path().lexically_relative(folder).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The names in `folder`.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const json& t : stored_tasks()) ids.push_back(t["id"]);
        return ids;
    }
};

// Task A completes, the list is removed while the application is closed,
// task B completes, and the start after that keeps A's originals and layers.
TEST_F(TaskLeftovers, TheTasksALostListNoLongerNamesKeepTheirFiles) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const std::string a = submit_new(true);
    ASSERT_TRUE(reaches(a, "completed"));
    std::vector<std::string> files_of_a = files_below(ai_dir());
    ASSERT_NO_FATAL_FAILURE(end_driven());
    files_of_a.erase(std::find(files_of_a.begin(), files_of_a.end(), "tasks.json"));
    ASSERT_EQ(files_of_a.size(), 4u) << "an original and three layers";
    fs::remove(ai_dir() / "tasks.json");

    ASSERT_NO_FATAL_FAILURE(start_signed_in());
    const std::string b = submit_new(false);
    ASSERT_TRUE(reaches(b, "completed"));
    ASSERT_NO_FATAL_FAILURE(end_driven());

    ASSERT_NO_FATAL_FAILURE(start_driven());
    EXPECT_TRUE(reaches(b, "completed", 10s));
    for (const std::string& f : files_of_a) EXPECT_TRUE(fs::exists(ai_dir() / f)) << f;
    EXPECT_TRUE(fs::exists(ai_dir() / "originals" / b / "1.png"));
}

// The process ends in the list's save, after the new task's original was
// copied: the running application may not write a file past a size the list
// now exceeds, and the system ends it (SIGXFSZ) in that write. The next
// start removes the copy and the staging file, and nothing of the task
// before it.
TEST_F(TaskLeftovers, ASubmissionCutShortBeforeTheListIsSavedLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const std::string a = submit_new(false);
    ASSERT_TRUE(reaches(a, "completed"));

    // A failed task with a long message makes the list larger than the limit.
    const std::string padding_id = "7f1c0f7e-3a52-4a55-9d57-5e0c4a3c2b10";
    json list = stored_tasks();
    json padding = list[0];
    padding["id"] = padding_id;
    padding["status"] = "failed";
    padding["error"] = std::string(512 * 1024, 'x');
    padding["resultPath"] = nullptr;
    padding["originalPath"] = (ai_dir() / "originals" / padding_id / "1.png").string();
    padding["originalPaths"] = json::array({padding["originalPath"]});
    list.push_back(padding);
    std::ofstream(ai_dir() / "tasks.json", std::ios::binary | std::ios::trunc) << list.dump(2);
    ASSERT_EQ(listed_ids(), (std::vector<std::string>{a, padding_id}));

    const uint64_t generation = capture();
    // Below the limit: whatever the application appends to meanwhile.
    for (const fs::path& log : {crono_log(), root_ / "driver.err"})
        ASSERT_LT(fs::file_size(log), 128u * 1024) << log;
    const pid_t app = app_pid();
    ASSERT_GT(app, 0);
    const rlimit limit{256 * 1024, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(app, RLIMIT_FSIZE, &limit, nullptr), 0);
    const json small = {{"x", 2100}, {"y", 200}, {"width", 64}, {"height", 64}};
    const json answer =
        call("submit_ai_task", {{"region", small}, {"generation", generation}, {"annotations", json::array()}});
    EXPECT_FALSE(answer.contains("ok")) << answer.dump();
    ASSERT_TRUE(wait_for([&] { return app_pid() < 0; }, 20s));

    // Ended after the copy, before the list named the task.
    std::vector<std::string> left = names_in(ai_dir() / "originals");
    ASSERT_EQ(left.size(), 3u) << testing::PrintToString(left);
    left.erase(std::find(left.begin(), left.end(), a));
    const auto staging = std::find_if(left.begin(), left.end(), [](const std::string& n) { return n.ends_with(".png"); });
    ASSERT_NE(staging, left.end());
    const std::string b = left[staging == left.begin() ? 1 : 0];
    EXPECT_TRUE(fs::exists(ai_dir() / "originals" / b / "1.png"));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{a, padding_id}));

    ASSERT_NO_FATAL_FAILURE(end_driven());
    ASSERT_NO_FATAL_FAILURE(start_driven());
    EXPECT_EQ(names_in(ai_dir() / "originals"), std::vector<std::string>{a});
    EXPECT_TRUE(fs::exists(ai_dir() / "originals" / a / "1.png"));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{a, padding_id}));
    EXPECT_TRUE(reaches(a, "completed", 10s));
}

// A retried layer task's job ends with the process while its new layer
// folder is being filled: the next start removes that folder, the task
// resumes, and in the end only the folder the list names is left.
TEST_F(TaskLeftovers, ALayerSplitCutShortLeavesOnlyTheLayersTheListNames) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const std::string a = submit_new(true);
    ASSERT_TRUE(reaches(a, "completed"));
    const std::vector<std::string> first = names_in(ai_dir() / "layers");
    ASSERT_EQ(first.size(), 1u);

    ai_.hold(AiRoute::layer);
    const size_t fetched = ai_.count(AiRoute::layer);
    const json retried = main_call("retry_ai_task", {{"id", a}});
    ASSERT_TRUE(retried.contains("ok")) << retried.dump();
    ASSERT_TRUE(ai_.wait_for(AiRoute::layer, fetched + 1));
    ASSERT_NO_FATAL_FAILURE(kill_app());
    std::vector<std::string> filling = names_in(ai_dir() / "layers");
    ASSERT_EQ(filling.size(), 2u);
    filling.erase(std::find(filling.begin(), filling.end(), first[0]));
    ai_.release(AiRoute::layer);

    ASSERT_NO_FATAL_FAILURE(end_driven());
    ASSERT_NO_FATAL_FAILURE(start_driven());
    EXPECT_FALSE(fs::exists(ai_dir() / "layers" / filling[0])) << "the cut-short folder is left";
    ASSERT_TRUE(reaches(a, "completed", 90s));
    const json done = stored_tasks()[0];
    ASSERT_EQ(done["layers"].size(), 3u) << done.dump();
    const std::string named = fs::path(done["layers"][0]["path"].get<std::string>()).parent_path().filename();
    EXPECT_TRUE(wait_for([&] { return names_in(ai_dir() / "layers") == std::vector<std::string>{named}; }, 10s))
        << testing::PrintToString(names_in(ai_dir() / "layers"));
}

}  // namespace
