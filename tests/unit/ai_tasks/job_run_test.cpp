// One task's job against the local fake service, through the real task
// list: submit, poll, download, complete, and the ways each step fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <span>

#include "ai_tasks/authorize.hpp"
#include "ai_tasks/job.hpp"
#include "ai_tasks/journal.hpp"
#include "ai_tasks/task_files.hpp"
#include "ai_tasks/wire.hpp"
#include "api/ai_errors.hpp"
#include "app_fixture.hpp"
#include "core/quit.hpp"
#include "encode/decode.hpp"
#include "fakes/fake_ai.hpp"

namespace quilmark::ai_tasks {
namespace {

using fakes::AiJobPlan;
using fakes::AiLayerPlan;
using fakes::AiReply;
using fakes::AiRoute;
using testing::AppFixture;
namespace fs = std::filesystem;

// A UUID-shaped task id. It names the originals folder and prefixes each request_id, as in kId-1.
const std::string kId = "0b5c2a34-8d1e-4f6a-9c7b-2e3d4f5a6b7c";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Paths are relative to root; a missing root yields an empty set.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).string());
    }
    return out;
}

// Dimensions read from the image header; {} when the bytes are not a recognised image.
encode::ImageSize size_of(const std::string& bytes) {
    auto s = encode::read_image_size(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return s.value_or(encode::ImageSize{});
}

class JobRun : public AppFixture {
protected:
    // AppFixture::SetUp must run first. The settings written here belong to the state it creates,
    // and expect_identity names the token and user of the session it signs in.
    void SetUp() override {
        AppFixture::SetUp();
        ::setenv("QUILMARK_AI_SERVICE_URL", fake.base_url().c_str(), 1);
        {
            std::unique_lock l(state().settings.lock);
            // Results are saved under the temporary folder, in saved(), where the tests look for
            // them.
            state().settings.value.save_directory = saved().string();
        }
        fake.expect_identity("token", "user-1");
    }
    // Unset so that later tests do not reach this fixture's service after it is gone.
    void TearDown() override { ::unsetenv("QUILMARK_AI_SERVICE_URL"); }

    fs::path saved() const { return dir.path / "saved"; }

    // A processing task whose originals are PNG files of the given sizes.
    AiTask add_task(std::vector<std::pair<uint32_t, uint32_t>> sizes = {{100, 50}}) {
        // A processing, recoverable task whose originals are rewritten below as real PNG files.
        AiTask t = testing::sample_task(kId, kProcessing);
        t.recoverable = true;
        t.original_paths.clear();
        const fs::path folder = ai() / "originals" / kId;
        fs::create_directories(folder);
        for (size_t i = 0; i < sizes.size(); ++i) {
            const fs::path p = folder / (std::to_string(i + 1) + ".png");
            testing::write_file(p, fakes::png(sizes[i].first, sizes[i].second));
            t.original_paths.push_back(p.string());
        }
        t.original_path = t.original_paths.front();
        // More than one original makes the task a collection, which goes to /v1/multi-jobs.
        t.multi_image = sizes.size() > 1;
        return t;
    }
    // The stored list becomes this one task, replacing any earlier task.
    void put(const AiTask& t) { store({t}); }
    AiTask task() {
        auto all = stored();
        return all.empty() ? AiTask{} : all.front();
    }

    // Runs the app's own job services with the test's timing, and with a counter in place of the
    // completion announcement. Returns the message shown on failure, or nullopt on success.
    std::optional<std::string> run(JobMode mode = JobMode::Create) {
        JobServices s = job_services(*app);
        s.timing = timing;
        s.announce_completed = [this] { ++announced; };
        return run_job(s, kId, mode);
    }

    // A 20 ms poll interval and a 30 s deadline; some tests shorten the deadline to see timeouts.
    JobTiming timing{std::chrono::milliseconds(20), std::chrono::seconds(30)};
    fakes::FakeAi fake;
    size_t announced = 0;  // completions told to the user
};

TEST_F(JobRun, CompletedResultIsSavedUnderTheExtensionOfItsFormat) {
    const struct {
        std::string bytes;
        const char* extension;
    } cases[] = {{fakes::png(64, 48), ".png"}, {fakes::jpeg(64, 48), ".jpg"}};
    for (const auto& c : cases) {
        // Each case stores a fresh task and clears the recorded requests, so the counts below are
        // for this run only.
        put(add_task());
        fake.clear_requests();
        AiJobPlan plan;
        // Two status queries come before the job reports completion, so with the submit and the
        // download there are four requests in all.
        plan.polls = 2;
        plan.result = c.bytes;
        fake.set_plan(plan);

        const size_t before = announced;
        ASSERT_EQ(run(), std::nullopt) << c.extension;
        EXPECT_EQ(announced, before + 1) << "a saved result is announced once";
        const AiTask t = task();
        EXPECT_EQ(t.status, kCompleted);
        EXPECT_FALSE(t.recoverable);
        ASSERT_TRUE(t.result_path && t.remote_job_id);
        const fs::path result(*t.result_path);
        EXPECT_EQ(result.parent_path(), saved());
        EXPECT_EQ(result.extension(), c.extension);
        // Saved files take the Quilmark-AI- prefix and the extension of the bytes' own format, not
        // the original's.
        EXPECT_EQ(result.filename().string().rfind("Quilmark-AI-", 0), 0u);
        EXPECT_EQ(read_file(result), c.bytes);

        // Submit, two status queries, the download; each with the identity
        // in order.
        auto sent = fake.requests();
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[0].route, AiRoute::jobs);
        EXPECT_EQ(sent[1].path, "/v1/jobs/" + *t.remote_job_id);
        EXPECT_EQ(sent[2].route, AiRoute::job_status);
        EXPECT_EQ(sent[3].route, AiRoute::result);
        for (const auto& r : sent) {
            EXPECT_EQ(r.status, 200) << r.path;
            EXPECT_LT(r.header_index("Authorization"), r.header_index("X-Client-Id")) << r.path;
        }
        EXPECT_EQ(sent[0].part_names(), (std::vector<std::string>{"output_ratio", "output_language", "request_id",
                                                                  "file", "prompt_profile"}));
        // A first attempt gives request_id kId-1.
        EXPECT_EQ(sent[0].part("request_id")->content, kId + "-1");
        EXPECT_EQ(sent[0].part("file")->filename, "ai-input.png");
        EXPECT_EQ(sent[0].part("file")->content_type, "image/png");
        // The 100x50 original is sent scaled to 1920x960.
        EXPECT_EQ(size_of(sent[0].part("file")->content), (encode::ImageSize{1920, 960}));
    }
    // Two runs leave two files: a second result does not overwrite the first.
    EXPECT_EQ(files_under(saved()).size(), 2u);
}

// An original reached through a linked folder is never read, nor sent.
TEST_F(JobRun, OriginalsBehindALinkedFolderAreNotSent) {
    put(add_task({{100, 50}, {80, 40}}));
    const fs::path folder = ai() / "originals" / kId, elsewhere = dir.path / "elsewhere";
    // The real folder now lies elsewhere and is reached only through a link at its usual path.
    fs::rename(folder, elsewhere);
    fs::create_symlink(elsewhere, folder);
    fake.set_plan(AiJobPlan{});
    EXPECT_EQ(run(), std::optional<std::string>(kDamagedTask));
    // The refusal comes before any request, so the service saw nothing.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(JobRun, CollectionSendsEveryImageInOrderToMultiJobs) {
    put(add_task({{100, 50}, {50, 100}, {1920, 1920}}));
    ASSERT_EQ(run(), std::nullopt);
    auto sent = fake.requests(AiRoute::multi_jobs);
    ASSERT_EQ(sent.size(), 1u);
    std::vector<encode::ImageSize> sizes;
    for (const auto& p : sent[0].parts) {
        if (p.name == "files") sizes.push_back(size_of(p.content));
    }
    // Each original is scaled on its own: 100x50 to 1920x960, 50x100 to 960x1920, and 1920x1920 as
    // it is.
    EXPECT_EQ(sizes, (std::vector<encode::ImageSize>{{1920, 960}, {960, 1920}, {1920, 1920}}));
    EXPECT_EQ(sent[0].part("prompt_profile")->content, "single_minimal_v1");  // the task's own style
}

TEST_F(JobRun, ResumeAndRegenerateFollowTheRemoteJob) {
    put(add_task());
    ASSERT_EQ(run(), std::nullopt);
    const std::string remote = *task().remote_job_id;

    // Resumed: no form, the same job, recorded again.
    AiTask again = task();
    // Set back to the processing, recoverable state that a resumable task has.
    again.status = kProcessing;
    again.recoverable = true;
    put(again);
    fake.clear_requests();
    ASSERT_EQ(run(JobMode::Resume), std::nullopt);
    auto sent = fake.requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, "/v1/jobs/" + remote);
    EXPECT_TRUE(sent[0].parts.empty());

    // Regenerated: the retry path, a new attempt's request id, no style.
    again.attempt = 2;
    // Storing attempt 2 makes the retry's request_id kId-2.
    put(again);
    fake.clear_requests();
    ASSERT_EQ(run(JobMode::Regenerate), std::nullopt);
    sent = fake.requests(AiRoute::retry);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1/jobs/" + remote + "/retry");
    EXPECT_EQ(sent[0].part("request_id")->content, kId + "-2");
    EXPECT_EQ(sent[0].part("prompt_profile"), nullptr);
}

TEST_F(JobRun, FailedJobShowsTheServiceMessageAndIsNoLongerRecoverable) {
    const struct {
        std::optional<std::string> message;
        std::string shown;
    } cases[] = {{"内容无法识别", "内容无法识别"}, {std::nullopt, "AI 整理失败"}};
    // With no service message, the fixed default text is shown instead.
    for (const auto& c : cases) {
        put(add_task());
        AiJobPlan plan;
        plan.fails = true;
        plan.error_message = c.message;
        fake.set_plan(plan);
        EXPECT_EQ(run(), c.shown);
        // A failed job ends the task: it can no longer be resumed, though its remote job id is
        // kept.
        EXPECT_FALSE(task().recoverable);
        EXPECT_TRUE(task().remote_job_id);
    }
    EXPECT_EQ(announced, 0u) << "a failed job is not announced";
}

TEST_F(JobRun, RefusedOrUnreadableSubmissions) {
    const struct {
        AiReply reply;
        std::string shown;
    } cases[] = {
        {{402, R"({"error":{"code":"credits_exhausted"}})"}, "今日免费额度和永久额度已用完，请购买额度或明天再试（HTTP 402）"},
        {{409, R"({"error":{"code":"job_already_processing"}})"}, "服务端提示任务仍在处理中，请稍后继续（HTTP 409）"},
        {{503, std::string(20000, '{')}, "AI 服务暂不可用，请稍后重试（HTTP 503）"},
        {{302, ""}, "AI 服务暂时无法接收任务，请稍后重试（HTTP 302）"},
        {{200, "<html>"}, kUnreadableReply},
        {{200, R"({"job_id":42,"status":"queued"})"}, kUnreadableReply},
        {{200, R"({"job_id":"j","status":"queued","attempt":1.0})"}, kUnreadableReply},
        {{200, R"({"job_id":"../../x","status":"completed","result_url":"/r"})"}, kUnsafeJobId},
        {{200, R"({"job_id":"a/b","status":"queued"})"}, kUnsafeJobId},
    };
    // Each forced reply answers the one submit request. Errors show their HTTP status. Bodies that
    // are not a job record are refused, as are a numeric job_id, an attempt written as 1.0, and a
    // job_id with dots or slashes.
    for (const auto& c : cases) {
        put(add_task());
        fake.clear_requests();
        fake.force(AiRoute::jobs, c.reply);
        EXPECT_EQ(run(), c.shown) << c.reply.body.substr(0, 60);
        // A refused reply leaves no remote job id on the task.
        EXPECT_FALSE(task().remote_job_id) << c.reply.body.substr(0, 60);
        EXPECT_EQ(fake.requests().size(), 1u) << c.reply.body.substr(0, 60);  // nothing asked with it
    }
    // The save folder is never even created.
    EXPECT_FALSE(fs::exists(saved()));
}

TEST_F(JobRun, JobRepliesPastTheirCapAreNotRead) {
    // A submission answered by far more than a job record, or without end:
    // the run ends at once.
    const std::string head = R"({"job_id":"j1","status":"queued","pad":")";
    for (bool endless : {false, true}) {
        put(add_task());
        // The reply is the head, then 2^30 filler bytes, then the closing tail; with endless set,
        // the filler never stops. Either way the run must end without reading it all.
        fake.force(AiRoute::jobs, {200, fakes::AiStream{head, 'x', uint64_t(1) << 30, endless, R"("})"}});
        EXPECT_EQ(run(), kUnreadableReply) << endless;
        EXPECT_FALSE(task().remote_job_id);
    }

    // A status reply past the cap cannot be read, whatever its start says:
    // the job is followed on.
    put(add_task());
    AiJobPlan plan;
    plan.polls = 2;
    plan.job_id = "j9";
    fake.set_plan(plan);
    const std::string failed = R"({"job_id":"j9","status":"failed","error":{"message":"big"}})";
    // This reply is a valid failed record followed by kJobReplyCap bytes of padding. It is treated
    // as one more failed poll, not as the job failing.
    fake.force(AiRoute::job_status, {200, fakes::AiStream{failed, ' ', kJobReplyCap, false, ""}});
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(task().status, kCompleted);
    // The forced reply comes first, then the plan's two polls: three status queries in all.
    EXPECT_EQ(fake.count(AiRoute::job_status), 3u);
}

TEST_F(JobRun, CompletionReceivedAtTheDeadlineIsSaved) {
    put(add_task());
    // The one status query is answered only after the deadline has passed.
    timing = {std::chrono::milliseconds(20), std::chrono::milliseconds(300)};
    // With an 800 ms delay, the one status reply arrives well after the 300 ms deadline, yet its
    // completion is still honoured.
    fake.set_delay(AiRoute::job_status, std::chrono::milliseconds(800));
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(task().status, kCompleted);
}

TEST_F(JobRun, JobThatNeverEndsTimesOutAndStaysResumable) {
    put(add_task());
    AiJobPlan plan;
    plan.never_ends = true;
    fake.set_plan(plan);
    timing = {std::chrono::milliseconds(20), std::chrono::milliseconds(300)};
    EXPECT_EQ(run(), kPollTimeout);
    // A timeout leaves the task recoverable, with its remote job id kept for a resume.
    EXPECT_TRUE(task().recoverable);
    const std::string remote = *task().remote_job_id;
    // At 20 ms apart, a 300 ms wait polls more than twice.
    EXPECT_GT(fake.count(AiRoute::job_status), 2u);

    // A resume polls the same job again, with a deadline of its own.
    fake.clear_requests();
    EXPECT_EQ(run(JobMode::Resume), kPollTimeout);
    EXPECT_EQ(fake.requests().front().path, "/v1/jobs/" + remote);
    EXPECT_EQ(fake.count(AiRoute::jobs), 0u);
}

TEST_F(JobRun, PollingRidesOutServerTroubleButNotARefusal) {
    put(add_task());
    AiJobPlan plan;
    plan.polls = 2;
    fake.set_plan(plan);
    // Forced replies queue in order. A 503, a 429, a body that is not JSON and a record with a
    // negative attempt are each ridden out as failed polls.
    fake.force(AiRoute::job_status, {503, ""});
    fake.force(AiRoute::job_status, {429, ""});
    fake.force(AiRoute::job_status, {200, "{"});
    fake.force(AiRoute::job_status, {200, R"({"job_id":"x","status":"completed","attempt":-1})"});
    EXPECT_EQ(run(), std::nullopt);
    // The four forced replies plus the plan's two polls make six status queries.
    EXPECT_EQ(fake.count(AiRoute::job_status), 6u);

    put(add_task());
    fake.force(AiRoute::job_status, {404, ""});
    // A 404 stops polling at once with this message, but the task stays recoverable.
    EXPECT_EQ(run(), "查询任务状态失败，请恢复连接后继续处理");
    EXPECT_TRUE(task().recoverable);

    // A status reply naming an id that could leave its path ends the job.
    put(add_task());
    fake.force(AiRoute::job_status, {200, R"({"job_id":"..","status":"completed","result_url":"/r"})"});
    EXPECT_EQ(run(), kUnsafeJobId);
}

TEST_F(JobRun, HostileResults) {
    const struct {
        std::optional<std::string> url;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {std::nullopt, std::string(ai_tasks::kImageBodyCap + 1, 'x'), "AI 整理结果文件过大"},
        {std::nullopt, "<html><body>hi</body></html>", "AI 服务返回的不是有效图片"},
        {std::nullopt, fakes::png_claiming(50000, 50000), "AI 整理结果图片尺寸过大"},
        {"//elsewhere.example/r.png", fakes::png(8, 8), "AI 服务返回了不安全的结果地址"},
        {"http://127.0.0.1:9/r.png", fakes::png(8, 8), "AI 服务返回了不安全的结果地址"},
        {"r.png", fakes::png(8, 8), "AI 服务返回了不安全的结果地址"},
    };
    // All of these are refused: a body that is too large, bytes that are not an image, a PNG
    // header claiming 50000x50000, and result URLs that are protocol-relative, absolute or without
    // a leading slash.
    for (const auto& c : cases) {
        put(add_task());
        AiJobPlan plan;
        plan.result = c.bytes;
        plan.result_url = c.url;
        fake.set_plan(plan);
        EXPECT_EQ(run(), c.shown) << c.shown;
        // A bad result leaves the task processing and recoverable, so the job can still be
        // resumed.
        EXPECT_TRUE(task().recoverable);
        EXPECT_EQ(task().status, kProcessing);
    }
    EXPECT_TRUE(files_under(saved()).empty());

    put(add_task());
    AiJobPlan plan;
    plan.omit_result_url = true;
    fake.set_plan(plan);
    // A completed job without a result URL fails with this message.
    EXPECT_EQ(run(), "任务完成但没有图片");

    // A path of the service's own is fetched from the base URL.
    put(add_task());
    plan = AiJobPlan{};
    plan.result_url = "/files/7/result";
    fake.set_plan(plan);
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(fake.count_path("/files/7/result"), 1u);
}

class LayerRun : public JobRun {
protected:
    AiTask add_layer_task() {
        AiTask t = add_task();
        t.layer_decomposition = true;
        return t;
    }
    fs::path layers_root() const { return ai() / "layers"; }
    // A layer record with z index z and the given size; its name and description are fixed text.
    static AiLayerPlan layer_plan(uint32_t z, uint32_t w = 64, uint32_t h = 48) {
        AiLayerPlan s;
        s.z_index = z;
        s.name = "layer " + std::to_string(z);
        s.description = "d";
        s.width = w;
        s.height = h;
        return s;
    }
};

TEST_F(LayerRun, LayersAreSavedInOrderAndReplaceThePreviousOnes) {
    AiTask t = add_layer_task();
    // An earlier run's folder, named <id>-<attempt>-<uuid> like the one the run will make.
    const fs::path old_folder = ai() / "layers" / (kId + "-1-" + paths::new_uuid());
    fs::create_directories(old_folder);
    testing::write_file(old_folder / "0.png", "old");
    AiLayer old;
    old.path = (old_folder / "0.png").string();
    t.layers = {old};
    put(t);

    AiJobPlan plan;
    // The service's order 0, 2, 1 is kept: each layer's index is its position, and its z_index is
    // copied as sent.
    plan.layers = {layer_plan(0), layer_plan(2, 10, 20), layer_plan(1, 30, 5)};
    // Only the second layer gets a bounding box, to check that it is carried over and that the
    // others stay empty.
    plan.layers[1].bounding_box = nlohmann::json{{"absolute", {1, 2, 3, 4}}, {"normalized", {5, 6, 7, 8}}};
    fake.set_plan(plan);
    // Until the list names the new folder, the journal notes it and the
    // folder it replaces.
    JobServices s = job_services(*app);
    s.timing = timing;
    std::optional<std::vector<std::string>> noted;
    // Wraps the real completion so the journal is read just before the list changes.
    s.complete_layer_task = [&](const std::string& id, std::vector<AiLayer> layers) {
        noted = read_journal(ai());
        return complete_layer_task(*app, id, std::move(layers));
    };
    ASSERT_EQ(run_job(s, kId, JobMode::Create), std::nullopt);

    const AiTask done = task();
    EXPECT_EQ(done.status, kCompleted);
    ASSERT_EQ(done.layers.size(), 3u);
    const fs::path folder = fs::path(done.layers[0].path).parent_path();
    // The new folder comes first, then the old one, both relative to the ai folder; the journal is
    // empty once the list is saved.
    EXPECT_EQ(noted, (std::vector<std::string>{"layers/" + folder.filename().string(),
                                               "layers/" + old_folder.filename().string()}));
    EXPECT_EQ(read_journal(ai()), std::vector<std::string>{});
    EXPECT_EQ(folder.parent_path(), layers_root());
    // The folder name starts with the task id and attempt 1.
    EXPECT_EQ(folder.filename().string().rfind(kId + "-1-", 0), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        const AiLayer& l = done.layers[i];
        EXPECT_EQ(l.index, i);
        EXPECT_EQ(l.z_index, plan.layers[i].z_index);
        EXPECT_EQ(l.width, plan.layers[i].width);
        EXPECT_EQ(l.path, (folder / (std::to_string(i) + ".png")).string());
        EXPECT_EQ(read_file(l.path), fakes::png(l.width, l.height));
    }
    EXPECT_EQ(done.layers[1].bounding_box, (LayerBox{{1, 2, 3, 4}, {5, 6, 7, 8}}));
    EXPECT_FALSE(done.layers[0].bounding_box);
    // The first layer doubles as the task's result.
    EXPECT_EQ(done.result_path, done.layers[0].path);
    EXPECT_FALSE(fs::exists(old_folder));  // the previous run's layers are gone

    // The capabilities query carries no identity; the job asked for layers.
    auto caps = fake.requests(AiRoute::capabilities);
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_FALSE(caps[0].has_header("Authorization") || caps[0].has_header("X-Client-Id"));
    auto job = fake.requests(AiRoute::jobs);
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].part("task_kind")->content, "layer_decomposition");
    EXPECT_EQ(job[0].part("prompt_profile")->content, "single_layers_v1");
    EXPECT_FALSE(fs::exists(saved()));  // nothing outside the data folder
}

TEST_F(LayerRun, BadLayersFailTheRunAndLeaveNoFolder) {
    using Layers = std::vector<AiLayerPlan>;
    // Records whose URL names another job, climbs with .., holds a backslash or a space, or
    // carries a scheme are refused before download. The other bad records are downloaded and then
    // refused for their bytes.
    AiLayerPlan other_job = layer_plan(1);
    other_job.result_url = "/v1/jobs/someone-else/layers/1.png";
    AiLayerPlan dots = layer_plan(1);
    dots.result_url = "/v1/jobs/J/layers/../../result";
    AiLayerPlan slash = layer_plan(1);
    slash.result_url = "/v1/jobs/J/layers/a\\b";
    AiLayerPlan space = layer_plan(1);
    space.result_url = "/v1/jobs/J/layers/a b";
    AiLayerPlan scheme = layer_plan(1);
    scheme.result_url = "http://127.0.0.1:9/v1/jobs/J/layers/1.png";
    AiLayerPlan jpeg = layer_plan(1);
    jpeg.bytes = fakes::jpeg(64, 48);
    AiLayerPlan wider = layer_plan(1);
    // 74 pixels wide against a declared 64.
    wider.bytes = fakes::png(74, 48);
    AiLayerPlan huge = layer_plan(1, 50000, 50000);
    huge.bytes = fakes::png_claiming(50000, 50000);
    AiLayerPlan broken = layer_plan(1);
    broken.bytes = fakes::png(64, 48).substr(0, 60);  // cut short after its header
    // Each record is checked right before its download: those before a bad
    // one were fetched, the bad one never is.
    const struct {
        Layers layers;
        std::string shown;
        size_t fetched;
    } cases[] = {
        {Layers{layer_plan(0), layer_plan(1), layer_plan(1)}, "图层结果信息无效", 2},
        {Layers{layer_plan(0), layer_plan(17)}, "图层结果信息无效", 1},
        {Layers{layer_plan(0), other_job}, "图层结果信息无效", 1},
        {Layers{layer_plan(0), dots}, "图层结果信息无效", 1},
        {Layers{layer_plan(0), slash}, "图层结果信息无效", 1},
        {Layers{layer_plan(0), space}, "图层结果信息无效", 1},
        {Layers{layer_plan(0), scheme}, "图层结果信息无效", 1},
        {Layers{layer_plan(0), jpeg}, "图层格式或尺寸不匹配", 2},
        {Layers{layer_plan(0), wider}, "图层格式或尺寸不匹配", 2},
        {Layers{layer_plan(0), huge}, "图层图片尺寸过大", 2},
        {Layers{layer_plan(0), broken}, "图层图片无效", 2},
        {Layers{layer_plan(1), layer_plan(0)}, "拆分结果缺少底图", 2},
        {Layers(18, layer_plan(0)), "拆分任务未返回有效图层", 0},
    };
    // A repeated z index is caught at its own record, after the first two downloads. A list that
    // does not start at z 0 is found only after all its layers are fetched. Eighteen records are
    // refused before any download.
    for (const auto& c : cases) {
        put(add_layer_task());
        AiJobPlan plan;
        plan.job_id = "J";
        plan.layers = c.layers;
        fake.set_plan(plan);
        fake.clear_requests();
        EXPECT_EQ(run(), c.shown) << c.shown;
        // Whatever failed, the layers folder holds no files and the journal is empty.
        EXPECT_TRUE(files_under(layers_root()).empty()) << c.shown;
        EXPECT_EQ(read_journal(ai()), std::vector<std::string>{}) << c.shown;
        EXPECT_TRUE(task().layers.empty());
        // Counts fetches of layers plus fetches of any other path, so a refused URL pointing
        // elsewhere would still be counted.
        EXPECT_EQ(fake.count(AiRoute::layer) + fake.count(AiRoute::other), c.fetched) << c.shown;
    }

    put(add_layer_task());
    AiJobPlan plan;
    plan.job_id = "J";
    fake.set_plan(plan);
    // A refused layer download also leaves no files behind.
    fake.force(AiRoute::layer, {403, ""});
    EXPECT_EQ(run(), "无法下载图层");
    EXPECT_TRUE(files_under(layers_root()).empty());
}

TEST_F(LayerRun, ServiceWithoutLayersIsNotAskedForAJob) {
    put(add_layer_task());
    // Without a layer kind in the capabilities, the job is refused before submission.
    fake.set_task_kinds({"single", "multi"});
    EXPECT_EQ(run(), "当前服务端尚不支持图层拆分，未提交任务或扣费");
    // A failing capabilities query gives the same refusal.
    fake.force(AiRoute::capabilities, {500, ""});
    EXPECT_EQ(run(), "当前服务端尚不支持图层拆分，未提交任务或扣费");
    fake.force(AiRoute::capabilities, {200, "{nope"});
    EXPECT_EQ(run(), "服务端能力响应无效");
    // A capabilities reply of 16385 bytes is already too large to read.
    fake.force(AiRoute::capabilities, {200, std::string(16385, ' ')});
    EXPECT_EQ(run(), "AI 整理结果文件过大");
    // None of the four runs submitted a job.
    EXPECT_EQ(fake.count(AiRoute::jobs), 0u);
}

TEST_F(JobRun, IdentityIsNeededBeforeAnythingIsSent) {
    AiTask local = add_task();
    // A task with no owner is refused with kLocalTask.
    local.owner_id.reset();
    put(local);
    EXPECT_EQ(run(), kLocalTask);

    AiTask other = add_task();
    other.owner_id = "user-2";
    put(other);
    // A task owned by another account is refused with auth::kWrongOwner before any request.
    EXPECT_EQ(run(), auth::kWrongOwner);
    EXPECT_TRUE(fake.requests().empty());

    ::setenv("QUILMARK_AI_SERVICE_URL", "http://example.com:80", 1);
    put(add_task());
    // This service URL is rejected with the configuration message.
    EXPECT_EQ(run(), "AI 服务配置无效");
}

TEST(AuthorizeTask, AccountFailuresAsTheTaskShowsThem) {
    AiTask t;
    t.owner_id = "u";
    const struct {
        AppError error;
        std::string shown;
    } cases[] = {
        {AppError::msg("auth_network"), "暂时无法验证登录，请检查网络后继续处理"},
        {AppError::msg("auth_storage"), "无法访问系统钥匙串，请重新登录后继续处理"},
        {AppError::msg("auth_expired"), "登录状态验证失败，请重新登录"},
        {AppError::msg(auth::kSignInFirst), auth::kSignInFirst},
    };
    for (const auto& c : cases) {
        // The authorizer is handed the task's owner and fails with the case's error.
        auto r = authorize_task(t, [&](const std::optional<std::string>& owner) -> Result<auth::Authorization> {
            EXPECT_EQ(owner, "u");
            return c.error;
        });
        ASSERT_FALSE(r.ok());
        // Known account errors are shown as task messages; auth::kSignInFirst passes through
        // unchanged.
        EXPECT_EQ(r.error().display(), c.shown);
    }
}

// A suite of its own, run last: the quit signal stays raised for the rest of
// the process.
class JobRunAtQuit : public JobRun {};

TEST_F(JobRunAtQuit, QuittingEndsTheWaitAtOnce) {
    put(add_task());
    AiJobPlan plan;
    plan.never_ends = true;
    fake.set_plan(plan);
    // A 60 s interval and a 600 s deadline, so only the quit can end the run quickly.
    timing = {std::chrono::seconds(60), std::chrono::seconds(600)};
    std::thread quitter([this] {
        // Waits for the submission, then 50 ms more, so the run is inside its poll wait when quit
        // is requested.
        fake.wait_for(AiRoute::jobs, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        quit::request();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(), kInterrupted);
    quitter.join();
    // Far below the 60 s interval, so the wait was cut short rather than run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Interrupted, the task stays recoverable.
    EXPECT_TRUE(task().recoverable);
}

}  // namespace
}  // namespace quilmark::ai_tasks
