// A broken or hostile AI service against the real application: replies of
// a gibibyte, without end, with tens of thousands of members or a message of
// megabytes each fail their task with a message while the application's
// memory stays within the reply caps, and the next start is clean. A
// signed-in submission goes through while a token refresh is held, and a
// task waiting for a free worker can be deleted.
#include "ai_road.hpp"

#include <signal.h>

using namespace ai_e2e;
using quilmark::fakes::AiReply;
using quilmark::fakes::AiStream;

namespace {

constexpr const char* kUnreadable = "AI 服务返回了无法识别的内容";

class HostileService : public AiRoad {
protected:
    // The largest resident size the application's process has had, in KiB.
    long peak_kib() {
        const pid_t app = app_pid();
        if (app < 0) return -1;
        const std::string status = read_file("/proc/" + std::to_string(app) + "/status");
        const auto at = status.find("VmHWM:");
        return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
    }

    // A capture submitted; the new task's id.
    std::string submit_one() {
        const json t = submit(capture());
        EXPECT_TRUE(t.contains("ok")) << t.dump();
        return t.contains("ok") ? t["ok"]["id"].get<std::string>() : std::string();
    }

    // Waits until the task has failed; its message.
    std::string failure_of(const std::string& id, std::chrono::milliseconds limit = 60s) {
        EXPECT_TRUE(reaches(id, "failed", limit)) << task(id).value_or(json()).dump().substr(0, 300);
        auto t = task(id);
        return t && (*t)["error"].is_string() ? (*t)["error"].get<std::string>() : std::string();
    }
};

std::string with_members(std::string record, int n) {
    record.pop_back();  // its closing brace
    for (int i = 0; i < n; ++i) record += ",\"member" + std::to_string(i) + "\":" + std::to_string(i);
    return record + "}";
}

}  // namespace

TEST_F(HostileService, RepliesPastTheirCapsFailTheirTasksAndTheNextStartIsClean) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    // One ordinary task first: what a capture and a task take is in the
    // baseline.
    const std::string ordinary = submit_one();
    ASSERT_TRUE(reaches(ordinary, "completed"));
    const long baseline = peak_kib();
    ASSERT_GT(baseline, 0);

    // A job whose every status reply is a well-formed "running" record of
    // 1 GiB: each is read to its cap and dropped.
    AiJobPlan big;
    big.job_id = "big-job";
    ai_.set_plan(big);
    const std::string running = R"({"job_id":"big-job","status":"running","padding":")";
    ai_.force(AiRoute::job_status, AiReply(200, AiStream{running, 'x', uint64_t(1) << 30, false, R"("})"}), -1);
    const std::string gibibyte = submit_one();
    ASSERT_TRUE(ai_.wait_for(AiRoute::jobs, 2));  // its job is created with that plan
    ai_.set_plan(AiJobPlan{});

    // Submissions answered without end, by 40,000 members, and by a failed
    // job whose message is 10 MB; a refusal whose body is 10 MB; a failed
    // job whose message is long but within the reply's cap.
    const std::string failed = R"({"job_id":"j-keys","status":"failed","error":{"message":"成员太多"}})";
    const std::string long_message(200000, 'm');
    const struct {
        AiReply reply;
        std::string shown;
    } cases[] = {
        {AiReply(200, AiStream{R"({"job_id":"j-endless","status":"queued","p":")", 'x', 0, true, ""}), kUnreadable},
        {AiReply(200, with_members(failed, 40000)), "成员太多"},
        {AiReply(200, AiStream{R"({"job_id":"j-msg","status":"failed","error":{"message":")", 'x', 10'000'000, false,
                               R"("}})"}),
         kUnreadable},
        {AiReply(402, AiStream{R"({"error":{"code":"credits_exhausted","message":")", 'x', 10'000'000, false, R"("}})"}),
         "AI 服务暂时无法接收任务，请稍后重试（HTTP 402）"},
        {AiReply(200, R"({"job_id":"j-long","status":"failed","error":{"message":")" + long_message + R"("}})"),
         long_message.substr(0, 500)},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        ai_.force(AiRoute::jobs, c.reply);
        ids.push_back(submit_one());
        EXPECT_EQ(failure_of(ids.back(), 30s).substr(0, 600), c.shown);  // a wrong answer may be megabytes
    }
    ASSERT_TRUE(ai_.wait_for(AiRoute::job_status, 3));
    auto t = task(gibibyte);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)["status"], "processing") << "a reply that cannot be read ends nothing while polling";
    const long peak = peak_kib();
    std::printf("peak resident size: %ld MiB before the hostile replies, %ld MiB after\n", baseline / 1024, peak / 1024);
    EXPECT_LT(peak - baseline, 64 * 1024) << "the application held a reply past its cap";

    // The application ends with the job still followed; the next start
    // resumes it, reads the same reply to its cap and fails the task.
    const pid_t app = app_pid();
    ASSERT_GT(app, 0);
    ASSERT_EQ(kill(app, SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return app_pid() < 0; }, 20s));
    ASSERT_NO_FATAL_FAILURE(restart_driven());
    EXPECT_EQ(failure_of(gibibyte), kUnreadable);
    for (const std::string& id : ids) EXPECT_TRUE(task(id)) << id;
    EXPECT_EQ(main_call("delete_ai_task", {{"id", gibibyte}}), json({{"ok", nullptr}}));
    EXPECT_EQ(main_call("delete_ai_task", {{"id", ids.front()}}), json({{"ok", nullptr}}));
    EXPECT_FALSE(task(gibibyte));
    EXPECT_LT(peak_kib() / 1024, baseline / 1024 + 64) << "the restarted application held a reply past its cap";
}

TEST_F(HostileService, ASignedInSubmissionGoesThroughWhileATokenRefreshIsHeld) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    auth_.set_expires_in(60);  // every use of the session refreshes it
    ASSERT_NO_FATAL_FAILURE(sign_in());
    AiJobPlan endless;
    endless.never_ends = true;
    ai_.set_plan(endless);
    auth_.set_refresh_delay(3s);
    // Its polls refresh the token before each status query.
    ASSERT_FALSE(submit_one().empty());
    ASSERT_TRUE(ai_.wait_for(AiRoute::job_status, 1, 30s));

    const uint64_t generation = capture();
    const std::string refresh = "/auth/v1/token?grant_type=refresh_token";
    const size_t before = auth_.count("POST", refresh);
    ASSERT_TRUE(wait_for([&] { return auth_.count("POST", refresh) > before; }, 20s, 20ms));
    const json t = submit(generation);
    EXPECT_TRUE(t.contains("ok")) << t.dump();
}

TEST_F(HostileService, ATaskWaitingForAFreeWorkerCanBeDeleted) {
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ai_.hold(AiRoute::job_status);
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(submit_one());
    // Four jobs wait for their status; the fifth waits for a worker.
    ASSERT_TRUE(ai_.wait_for(AiRoute::job_status, 4));
    EXPECT_EQ(ai_.count(AiRoute::jobs), 4u);
    // The list tells the page which one has not started.
    auto running = task(ids[0]), waiting = task(ids[4]);
    ASSERT_TRUE(running && waiting);
    EXPECT_FALSE(running->contains("queued"));
    EXPECT_EQ(waiting->value("queued", false), true);
    EXPECT_EQ(main_call("delete_ai_task", {{"id", ids[0]}}), json({{"err", "正在处理的任务不能删除"}}));
    EXPECT_EQ(main_call("delete_ai_task", {{"id", ids[4]}}), json({{"ok", nullptr}}));
    EXPECT_FALSE(task(ids[4]));

    // Its job never starts once the others end.
    ai_.release(AiRoute::job_status);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(reaches(ids[size_t(i)], "completed")) << i;
    EXPECT_EQ(ai_.count(AiRoute::jobs), 4u);
    EXPECT_FALSE(task(ids[4]));
}
