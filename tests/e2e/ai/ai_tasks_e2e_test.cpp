// The AI road in the real application: a capture submitted from its overlay
// becomes a task that the local fake service completes; its result is
// copied, read and its original opened; a failed job is retried; a task
// still processing cannot be deleted; a signed-out submission is refused;
// and tasks left processing by a killed application are resumed at the
// next start.
#include "ai_road.hpp"

#include <signal.h>

using namespace ai_e2e;

TEST_F(AiRoad, ASubmittedCaptureCompletesAndItsResultIsCopiedReadAndItsOriginalOpened) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    AiJobPlan plan;
    plan.polls = 2;
    ai_.set_plan(plan);

    const uint64_t generation = capture();
    ASSERT_NE(generation, 0u);
    const json submitted = submit(generation);
    ASSERT_TRUE(submitted.contains("ok")) << submitted.dump();
    const json created = submitted["ok"];
    const std::string id = created["id"];
    EXPECT_EQ(created["status"], "processing");
    EXPECT_EQ(created["layerDecomposition"], false);
    // The same capture cannot be submitted twice: the first ended it.
    EXPECT_EQ(submit(generation), (json{{"err", "截图已失效，请重新截图后整理"}}));

    // The staging file is gone; the task's own folder holds its original.
    std::vector<fs::path> top;
    for (const auto& e : fs::directory_iterator(ai_dir() / "originals")) top.push_back(e.path());
    ASSERT_EQ(top.size(), 1u);
    EXPECT_TRUE(fs::is_directory(top[0])) << top[0];
    const fs::path original = created["originalPath"].get<std::string>();
    EXPECT_EQ(original.parent_path(), top[0]);
    auto sent = decode(read_file(original));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->width, 300u);
    EXPECT_EQ(sent->height, 200u);

    ASSERT_TRUE(reaches(id, "completed")) << task(id).value_or(json()).dump();
    EXPECT_GE(ai_.count(AiRoute::job_status), 2u);
    ASSERT_NO_FATAL_FAILURE(open_from_the_toast());

    // The page receives the result's bytes as they came from the service.
    EXPECT_EQ(result_bytes(id), plan.result);

    ASSERT_EQ(main_call("copy_ai_result", {{"id", id}}).contains("ok"), true);
    const auto expected = decode(plan.result);
    ASSERT_TRUE(expected);
    std::optional<quilmark::RgbaImage> clip;
    EXPECT_TRUE(wait_for([&] {
        clip = decode(command_output("timeout 5 xclip -selection clipboard -t image/png -o 2>/dev/null"));
        return clip && clip->width == expected->width && clip->height == expected->height;
    }, 30s, 200ms));
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->pixels == expected->pixels) << "the clipboard holds other pixels than the result's";

    EXPECT_TRUE(main_call("open_ai_original", {{"id", id}}).contains("ok"));
    EXPECT_TRUE(wait_for([&] { return read_file(root_ / "opened").find(original.string()) != std::string::npos; }, 20s))
        << read_file(root_ / "opened");
}

TEST_F(AiRoad, AFailedJobIsRetriedAndATaskStillProcessingCannotBeDeleted) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    AiJobPlan failing;
    failing.fails = true;
    ai_.set_plan(failing);
    json first = submit(capture());
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const std::string id = first["ok"]["id"];
    ASSERT_TRUE(reaches(id, "failed"));

    ai_.set_plan(AiJobPlan{});
    json retried = main_call("retry_ai_task", {{"id", id}});
    ASSERT_TRUE(retried.contains("ok")) << retried.dump();
    EXPECT_TRUE(reaches(id, "completed"));
    EXPECT_EQ(ai_.count(AiRoute::retry), 1u);

    AiJobPlan endless;
    endless.never_ends = true;
    ai_.set_plan(endless);
    json second = submit(capture());
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    const std::string running = second["ok"]["id"];
    ASSERT_TRUE(ai_.wait_for(AiRoute::job_status, 1));
    json refused = main_call("delete_ai_task", {{"id", running}});
    EXPECT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_TRUE(task(running).has_value());
    // A finished one goes.
    EXPECT_TRUE(main_call("delete_ai_task", {{"id", id}}).contains("ok"));
    EXPECT_FALSE(task(id).has_value());
}

TEST_F(AiRoad, ASignedOutSubmissionAnswersTheSignInMessageAndCreatesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    const uint64_t generation = capture();
    EXPECT_EQ(submit(generation), (json{{"err", "请先在设置的账户页登录，再使用 AI 整理"}}));
    EXPECT_EQ(ai_.count(AiRoute::jobs), 0u);
    EXPECT_FALSE(fs::exists(ai_dir() / "tasks.json"));
}

TEST_F(AiRoad, TasksLeftProcessingByAKilledApplicationAreResumedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ai_.hold(AiRoute::job_status);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        json t = submit(capture());
        ASSERT_TRUE(t.contains("ok")) << t.dump();
        ids.push_back(t["ok"]["id"]);
    }
    ASSERT_TRUE(ai_.wait_for(AiRoute::job_status, 3));
    const pid_t app = app_pid();
    ASSERT_GT(app, 0);
    ASSERT_EQ(kill(app, SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return app_pid() < 0; }, 20s));

    // The file is whole, and every task in it still processing with its job.
    const json left = stored_tasks();
    ASSERT_EQ(left.size(), 3u) << left.dump();
    for (const json& t : left) {
        EXPECT_EQ(t["status"], "processing");
        EXPECT_TRUE(t["remoteJobId"].is_string()) << t.dump();
    }
    const size_t created = ai_.count(AiRoute::jobs);

    ai_.release(AiRoute::job_status);
    ASSERT_NO_FATAL_FAILURE(restart_driven());
    for (const std::string& id : ids) EXPECT_TRUE(reaches(id, "completed", 90s)) << id;
    // Resumed, not submitted again.
    EXPECT_EQ(ai_.count(AiRoute::jobs), created);
    for (const json& t : stored_tasks()) EXPECT_EQ(t["status"], "completed");
}
