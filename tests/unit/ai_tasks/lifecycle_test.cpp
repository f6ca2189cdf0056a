// Creating, running, resuming, retrying and deleting tasks with a stand-in
// for the job processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include <signal.h>
#include <sys/resource.h>

#include "ai_tasks/journal.hpp"
#include "ai_tasks/lifecycle.hpp"
#include "ai_tasks/store.hpp"
#include "ai_tasks/task_commands.hpp"
#include "app_fixture.hpp"
#include "fake_job.hpp"
#include "styles/catalog.hpp"
#include "test_support/file_size_limit.hpp"
#include "test_support/polling.hpp"

namespace quilmark::ai_tasks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::sample_task;
using testing::write_file;

// Fixture for the lifecycle tests: each test gets the application from AppFixture, a FakeJob
// installed as the job runner, a service address in the environment and eleven small capture files
// in the temporary directory.
class Lifecycle : public testing::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // Installing the fake runner before anything starts sends every job the lifecycle code
        // launches through job, so a test can hold it, make it fail or read which ids and modes it
        // saw.
        set_job_runner(job.runner());
        ::setenv("QUILMARK_AI_SERVICE_URL", "http://127.0.0.1:9", 1);
        // Eleven files, numbered from 1, let tests take ten for the largest accepted set and all
        // eleven for one too many; each holds different bytes ("png 1", "png 2", ...), so a copy
        // can be matched to its source by content.
        for (int i = 1; i <= 11; ++i) {
            images.push_back((dir.path / ("capture-" + std::to_string(i) + ".png")).string());
            write_file(images.back(), "png " + std::to_string(i));
        }
    }
    void TearDown() override {
        // No worker may outlive the application it was given.
        job.release();
        // Held jobs are released first so the workers can finish; the wait is bounded at 30
        // seconds, and the runner is cleared only after it.
        EXPECT_TRUE(test_support::wait_for([] { return busy_workers() == 0; }, 30s));
        set_job_runner(nullptr);
        ::unsetenv("QUILMARK_AI_SERVICE_URL");
    }
    // Writes the style and ratio preferences under the settings lock; create_task's choice of
    // output ratio and prompt profile follows them.
    void settings(const std::string& style, const std::string& ratio) {
        std::unique_lock l(state().settings.lock);
        state().settings.value.ai_style = style;
        state().settings.value.ai_output_ratio = ratio;
    }
    // Saves a version 3 catalog to data() holding the default styles plus a style "warm" with its
    // own single and multi profiles and a 4:3 default ratio, so a choice made from the catalog can
    // be told apart from the built-in fallback.
    void store_catalog_with_warm() {
        styles::Catalog c = styles::default_catalog();
        c.version = 3;
        // Copying the first default style keeps its other fields; only id, profiles and default
        // ratio differ.
        styles::Style warm = c.styles.front();
        warm.id = "warm";
        warm.single_profile = "single_warm_v2";
        warm.multi_profile = "multi_warm_v2";
        warm.default_ratio = "4:3";
        c.styles.push_back(warm);
        fs::create_directories(data());
        write_file(data() / "style-catalog.json", styles::catalog_json(c).dump());
    }
    // Polls the stored list for up to 30 seconds until the task with this id is present and no
    // longer processing, and returns that snapshot; on timeout the expectation fails and a default
    // AiTask comes back.
    AiTask wait_until_not_processing(const std::string& id) {
        AiTask out;
        EXPECT_TRUE(test_support::wait_for(
            [&] {
                auto all = stored();
                auto it = std::find_if(all.begin(), all.end(), [&](const AiTask& t) { return t.id == id; });
                // A task absent from the list counts as not finished, so the wait goes on rather
                // than ending early.
                if (it == all.end() || it->status == kProcessing) return false;
                out = *it;
                return true;
            },
            30s));
        return out;
    }

    // As many processing tasks as there are workers, their jobs running and
    // held, and one more whose job waits in the queue: its id.
    std::string one_waiting_behind_running(std::vector<AiTask>& tasks) {
        // The <= makes kMaxRunningJobs + 1 tasks: with, say, 4 workers there are 5 processing
        // tasks, four of whose jobs run while the fifth has no worker.
        for (size_t i = 0; i <= kMaxRunningJobs; ++i) tasks.push_back(testing::own_task(ai(), kProcessing));
        store(tasks);
        // Holding before resuming keeps every started job busy, so the last task's job cannot get
        // a worker.
        job.hold = true;
        resume_unfinished(*app);
        // Exactly kMaxRunningJobs seen jobs shows the workers are all taken and the last job has
        // not started.
        EXPECT_TRUE(test_support::wait_for([&] { return job.seen().size() == kMaxRunningJobs; }, 10s));
        return tasks.back().id;
    }

    // Fake runner whose hold, release, failure and seen steer and record each job.
    testing::FakeJob job;
    // Paths of the eleven capture files, in order.
    std::vector<std::string> images;
};

TEST_F(Lifecycle, CreateRefusesNoImagesElevenImagesAndNobodySignedIn) {
    for (size_t n : {size_t(0), size_t(11)}) {
        // The first n paths; n is cast to long for iterator arithmetic. Both zero and eleven
        // images get the same limit message.
        auto r = create_task(*app, std::vector<std::string>(images.begin(), images.begin() + long(n)), true, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), "最多支持10张图片整理");
    }
    // With the session dropped, a single valid image is still refused as login required, and
    // nothing is stored or started.
    app->state<auth::AuthState>().session.reset();
    auto r = create_task(*app, {images[0]}, false, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::LoginRequired);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(job.seen().empty());
}

TEST_F(Lifecycle, CreateCopiesTheImagesStoresTheTaskAndStartsItsJob) {
    store_catalog_with_warm();
    // Each row gives the style and ratio settings, whether the task is multi-image, and the
    // expected ratio and profile: "warm" with "auto" takes the style's 4:3 and its multi profile,
    // an explicit 16:9 wins over the default, and the unknown "gone" falls back to
    // single_minimal_v1 with "auto" kept.
    const struct {
        std::string style, ratio;
        bool multi;
        std::string want_ratio, want_profile;
    } cases[] = {
        {"warm", "auto", true, "4:3", "multi_warm_v2"},
        {"warm", "16:9", false, "16:9", "single_warm_v2"},
        {"gone", "auto", false, "auto", "single_minimal_v1"},
    };
    for (const auto& c : cases) {
        settings(c.style, c.ratio);
        // Ten images for a multi-image case, one otherwise.
        const std::vector<std::string> given(images.begin(), images.begin() + (c.multi ? 10 : 1));
        // Holding the job keeps the task processing while its fields are checked.
        job.hold = true;
        // The fourth argument, !c.multi, is what layer_decomposition is expected to equal.
        auto r = create_task(*app, given, c.multi, !c.multi);
        ASSERT_TRUE(r.ok()) << r.error().display();
        const AiTask& t = *r;
        EXPECT_EQ(t.output_ratio, c.want_ratio) << c.style;
        EXPECT_EQ(t.prompt_profile, c.want_profile) << c.style;
        EXPECT_EQ(t.status, kProcessing);
        EXPECT_EQ(t.owner_id, "user-1");
        EXPECT_EQ(t.output_language, "es");
        EXPECT_EQ(t.attempt, 1u);
        EXPECT_TRUE(t.recoverable);
        EXPECT_EQ(t.layer_decomposition, !c.multi);
        EXPECT_EQ(t.created_at, t.updated_at);
        EXPECT_EQ(t.id.size(), 36u);
        ASSERT_EQ(t.original_paths.size(), given.size());
        EXPECT_EQ(t.original_path, t.original_paths.front());
        for (size_t k = 0; k < given.size(); ++k) {
            // Copies are renamed by position, 1.png upward, under originals/<task id>, whatever
            // the source names were.
            EXPECT_EQ(t.original_paths[k], (ai() / "originals" / t.id / (std::to_string(k + 1) + ".png")).string());
            EXPECT_EQ(test_support::read_file(t.original_paths[k]), test_support::read_file(given[k]));
            EXPECT_TRUE(fs::exists(given[k]));  // the caller's files stay
        }
        // The new task is at the front of the stored list.
        EXPECT_EQ(stored().front(), t);
        // Matching the last seen id to this task is needed because earlier cases left their own
        // entries in seen.
        ASSERT_TRUE(test_support::wait_for([&] { return !job.seen().empty() && job.seen().back().first == t.id; }, 30s));
        EXPECT_EQ(job.seen().back().second, JobMode::Create);
        job.release();
        // Each case ends with every worker idle, so the next case's hold applies to a fresh job.
        ASSERT_TRUE(test_support::wait_for([] { return busy_workers() == 0; }, 30s));
    }
}

TEST_F(Lifecycle, ACreationThatCannotBeSavedLeavesNoFilesAndStartsNothing) {
    // Result needs a value before the scoped block assigns the real outcome; this placeholder
    // error is overwritten.
    Result<AiTask> r = AppError::msg("not run");
    {
        // The originals are copied; the list no longer fits on the disk.
        test_support::FileSizeLimit full(100);
        // The 100-byte limit lasts only for this call; it is lifted when full goes out of scope,
        // before the checks read any file.
        r = create_task(*app, {images[0], images[1]}, true, false);
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    // The originals copied for the refused task are gone again and the journal ends empty.
    EXPECT_TRUE(fs::is_empty(ai() / "originals"));
    EXPECT_EQ(read_journal(ai()), std::vector<std::string>{});
    EXPECT_TRUE(job.seen().empty());
}

// What the next start would sweep is noted before anything is made or
// removed: without a journal, nothing is.
TEST_F(Lifecycle, NothingIsMadeOrRemovedWithoutTheJournal) {
    const AiTask done = testing::own_task(ai(), kCompleted);
    store({done});
    // A directory where the journal file belongs makes writing the journal fail, so both create
    // and delete must give up before touching files or the list.
    fs::create_directories(ai() / kJournalFile / "in-the-way");
    auto created = create_task(*app, {images[0]}, false, false);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().kind(), AppError::Kind::Io);
    auto deleted = delete_task(*app, done.id);
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(stored(), std::vector<AiTask>{done});
    // The completed task's original is untouched and no folder was made for the refused creation.
    EXPECT_EQ(testing::files_below(ai() / "originals"), std::vector<std::string>{done.id + "/1.png"});
    EXPECT_TRUE(job.seen().empty());

    // With the obstacle gone both succeed: only the new task's original remains, and the journal
    // is removed afterwards.
    fs::remove_all(ai() / kJournalFile);
    created = create_task(*app, {images[0]}, false, false);
    ASSERT_TRUE(created.ok());
    EXPECT_TRUE(delete_task(*app, done.id).ok());
    EXPECT_EQ(testing::files_below(ai() / "originals"), std::vector<std::string>{created->id + "/1.png"});
    EXPECT_FALSE(fs::exists(ai() / kJournalFile)) << "forgotten once the list is saved and the files are gone";
}

TEST_F(Lifecycle, CreationPrunesTheOldestFinishedTasksAndTheirFiles) {
    std::vector<AiTask> old;
    // 101 finished tasks; adding one more must drop the last so 100 finished ones stay.
    for (int i = 0; i < 101; ++i) old.push_back(testing::own_task(ai(), kCompleted));
    store(old);
    auto r = create_task(*app, {images[0]}, false, false);
    ASSERT_TRUE(r.ok());
    const auto all = stored();
    ASSERT_EQ(all.size(), 101u);  // the new one, processing, and 100 finished
    EXPECT_EQ(all.front().id, r->id);
    // old[99] is now last and old[100] was pruned, with its originals removed while old[99]'s
    // remain.
    EXPECT_EQ(all.back().id, old[99].id);
    EXPECT_FALSE(fs::exists(ai() / "originals" / old[100].id));
    EXPECT_TRUE(fs::exists(old[99].original_path));
}

TEST_F(Lifecycle, AFailedJobMarksTheTaskFailedAndKeepsWhatTheJobLeft) {
    AiTask t = sample_task("t", kProcessing);
    t.recoverable = true;
    t.attempt = 3;
    t.remote_job_id = "job-7";
    store({t});
    job.failure = "AI 服务暂不可用，请稍后重试";
    // The stored list is read right after run_task returns, so the outcome is saved by then.
    run_task(*app, "t", JobMode::Resume);
    const AiTask after = stored().front();
    EXPECT_EQ(after.status, kFailed);
    EXPECT_EQ(after.error, job.failure);
    // Only status and error change: attempt, recoverable and the remote job id stay as the job
    // left them.
    EXPECT_EQ(after.attempt, 3u);
    EXPECT_TRUE(after.recoverable);
    EXPECT_EQ(after.remote_job_id, "job-7");

    // A job that succeeded stored its own outcome; nothing is changed.
    job.failure.reset();
    // t is stored again as processing, since the first run changed it.
    store({t});
    run_task(*app, "t", JobMode::Resume);
    EXPECT_EQ(stored().front(), t);
    // A task deleted meanwhile: the failure is dropped.
    store({});
    job.failure = "x";
    run_task(*app, "t", JobMode::Resume);
    EXPECT_TRUE(stored().empty());
}

TEST_F(Lifecycle, ResumeStartsOneJobPerProcessingTask) {
    store({sample_task("p1", kProcessing), sample_task("f", kFailed), sample_task("p2", kProcessing),
           sample_task("p3", kProcessing)});
    // Every job fails with "stopped", which ends each task's processing so the waits below return.
    job.failure = "stopped";
    resume_unfinished(*app);
    for (const char* id : {"p1", "p2", "p3"}) EXPECT_EQ(wait_until_not_processing(id).error, "stopped");
    auto seen = job.seen();
    // Sorted because workers may finish in any order; the failed task "f" gets no job.
    std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<std::string, JobMode>> want = {
        {"p1", JobMode::Resume}, {"p2", JobMode::Resume}, {"p3", JobMode::Resume}};
    EXPECT_EQ(seen, want);

    // An unreadable list starts nothing and says nothing.
    write_file(ai() / "tasks.json", "[{");
    resume_unfinished(*app);
    EXPECT_EQ(job.seen().size(), 3u);
}

// prepare_retry alone: a recoverable task resumes and keeps attempt 2 and language "es", the
// others regenerate with attempt 3 and the given language "en", and pending_regeneration is set
// only when a remote job id exists.
TEST(PrepareRetry, ResumesRecoverableTasksAndRegeneratesTheOthers) {
    const struct {
        const char* why;
        bool recoverable;
        std::optional<std::string> remote;
        JobMode mode;
        uint32_t attempt;
        bool pending;
        const char* language;
    } cases[] = {
        {"failed, recoverable", true, "job-1", JobMode::Resume, 2, false, "es"},
        {"completed with a remote job", false, "job-1", JobMode::Regenerate, 3, true, "en"},
        {"failed before any remote job", false, std::nullopt, JobMode::Regenerate, 3, false, "en"},
    };
    for (const auto& c : cases) {
        AiTask t = sample_task("t", c.recoverable ? kFailed : kCompleted);
        t.attempt = 2;
        t.recoverable = c.recoverable;
        t.remote_job_id = c.remote;
        t.error = "old";
        auto mode = prepare_retry(t, "en");
        ASSERT_TRUE(mode.ok()) << c.why;
        EXPECT_EQ(*mode, c.mode) << c.why;
        EXPECT_EQ(t.attempt, c.attempt) << c.why;
        EXPECT_EQ(t.pending_regeneration, c.pending) << c.why;
        EXPECT_EQ(t.output_language, c.language) << c.why;
        // Every accepted case ends processing, recoverable, with the old error cleared.
        EXPECT_EQ(t.status, kProcessing);
        EXPECT_TRUE(t.recoverable);
        EXPECT_FALSE(t.error);
    }
    AiTask busy = sample_task("t", kProcessing);
    auto r = prepare_retry(busy, "en");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "此任务正在处理，请勿重复提交");
    // A processing task is refused and left exactly as it was.
    EXPECT_EQ(busy, sample_task("t", kProcessing));
}

TEST_F(Lifecycle, RetryChecksTheServiceAndTheOwnerThenRestartsTheTask) {
    AiTask done = testing::own_task(ai(), kCompleted);
    done.remote_job_id = "job-1";
    AiTask local = testing::own_task(ai(), kFailed);
    local.owner_id.reset();
    AiTask theirs = testing::own_task(ai(), kFailed);
    theirs.owner_id = "user-2";
    const AiTask busy = testing::own_task(ai(), kProcessing);
    store({done, local, theirs, busy});

    const struct {
        std::string id;
        const char* error;
    } refused[] = {
        {local.id, "这是登录接入前的本地任务，请重新截图提交；原图和结果仍可查看"},
        {theirs.id, auth::kWrongOwner},
        {busy.id, "此任务正在处理，请勿重复提交"},
        {"nope", "任务不存在"},
    };
    // Each refusal is checked before the successful retry: a task without owner, another user's
    // task, a processing task and an unknown id.
    for (const auto& c : refused) {
        auto r = retry_task(*app, c.id);
        ASSERT_FALSE(r.ok()) << c.id;
        EXPECT_EQ(r.error().display(), c.error) << c.id;
    }

    ::unsetenv("QUILMARK_AI_SERVICE_URL");
    // Without the service address the retry is refused and the stored task is unchanged.
    auto unconfigured = retry_task(*app, done.id);
    ASSERT_FALSE(unconfigured.ok());
    EXPECT_EQ(unconfigured.error().display(), "AI 整理尚未配置");
    EXPECT_EQ(stored().front(), done);

    ::setenv("QUILMARK_AI_SERVICE_URL", "http://127.0.0.1:9", 1);
    job.hold = true;
    auto r = retry_task(*app, done.id);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->status, kProcessing);
    // The completed task with a remote job id regenerates: attempt reaches 2 and the regeneration
    // is marked pending.
    EXPECT_EQ(r->attempt, 2u);
    EXPECT_TRUE(r->pending_regeneration);
    EXPECT_EQ(stored().front(), *r);
    ASSERT_TRUE(test_support::wait_for([&] { return !job.seen().empty(); }, 30s));
    EXPECT_EQ(job.seen().front(), std::make_pair(done.id, JobMode::Regenerate));
    // A second retry while the first runs is refused.
    EXPECT_EQ(retry_task(*app, done.id).error().display(), "此任务正在处理，请勿重复提交");
}

TEST_F(Lifecycle, DeleteRefusesProcessingTasksAndToleratesMissingFiles) {
    const AiTask kept = testing::own_task(ai()), busy = testing::own_task(ai(), kProcessing);
    const AiTask gone = testing::own_task(ai());
    // Missing originals do not stop the delete; the two remaining tasks keep their order.
    fs::remove_all(ai() / "originals" / gone.id);  // its originals are gone already
    store({kept, busy, gone});
    EXPECT_EQ(delete_task(*app, busy.id).error().display(), "正在处理的任务不能删除");
    EXPECT_EQ(delete_task(*app, "nope").error().display(), "任务不存在");
    ASSERT_TRUE(delete_task(*app, gone.id).ok());
    const auto all = stored();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, kept.id);
    EXPECT_EQ(all[1].id, busy.id);
}

TEST_F(Lifecycle, ATaskWaitingForAWorkerCanBeDeletedARunningOneCannot) {
    std::vector<AiTask> tasks;
    const std::string waiting = one_waiting_behind_running(tasks);
    // EXPECT failures inside the helper do not stop the test, so they are checked here.
    ASSERT_FALSE(HasFailure());

    EXPECT_EQ(delete_task(*app, tasks.front().id).error().display(), "正在处理的任务不能删除");
    ASSERT_TRUE(delete_task(*app, waiting).ok());
    // Only the waiting task left; kMaxRunningJobs tasks remain.
    EXPECT_EQ(stored().size(), kMaxRunningJobs);

    // It left the queue: its job never runs once the workers are free.
    job.release();
    ASSERT_TRUE(test_support::wait_for([] { return busy_workers() == 0; }, 30s));
    // No job was ever started for the deleted waiting task.
    for (const auto& [id, mode] : job.seen()) EXPECT_NE(id, waiting);
}

// What a write past the file size limit does, once, while a test below
// saves the task list.
std::function<void()>* on_full_disk = nullptr;
// SIGXFSZ is raised when a write passes RLIMIT_FSIZE; std::exchange clears the pointer before
// calling, so the callback runs at most once even if more writes raise the signal.
void full_disk(int) {
    if (auto* f = std::exchange(on_full_disk, nullptr)) (*f)();
}

// The list cannot be saved after a waiting job left the queue. Meanwhile the
// running jobs end, and with them every thread of the workers; no new thread
// can start. The job handed back then fails its task, which takes the
// list's lock: the delete must have let it go by then.
TEST_F(Lifecycle, ADeleteThatCannotSaveHandsItsJobBackOutsideTheListsLock) {
    std::vector<AiTask> tasks;
    const std::string waiting = one_waiting_behind_running(tasks);
    ASSERT_FALSE(HasFailure());

    // A starter that always refuses means no worker thread can start, so the job handed back
    // cannot run and its task is failed with kWorkerUnavailable.
    set_thread_starter([](std::function<void()>) { return false; });
    // The current limits are read before FileSizeLimit lowers them, so jobs_end can restore them.
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    // Runs inside the signal, during the delete's save: releases held jobs, spins until every
    // worker is idle, then lifts the size limit.
    std::function<void()> jobs_end = [&] {
        job.release();
        while (busy_workers() != 0) std::this_thread::yield();
        ::setrlimit(RLIMIT_FSIZE, &unlimited);  // the write under way fails all the same
    };
    std::atomic<bool> returned{false};
    // If delete_task has not returned in 20 seconds it is taken as stuck on its own lock; _Exit
    // ends the process since a blocked thread cannot be joined.
    std::thread watchdog([&] {
        if (test_support::wait_for([&] { return returned.load(); }, 20s)) return;
        std::fprintf(stderr, "delete_task is waiting on its own lock\n");
        std::_Exit(1);
    });
    Status deleted;
    {
        test_support::FileSizeLimit full(100);
        on_full_disk = &jobs_end;
        ::signal(SIGXFSZ, full_disk);
        deleted = delete_task(*app, waiting);
        // Cleared in case the signal never fired, so a later one finds no callback.
        on_full_disk = nullptr;
    }
    returned = true;
    watchdog.join();
    set_thread_starter(nullptr);

    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().kind(), AppError::Kind::Io);
    const auto all = stored();
    auto it = std::find_if(all.begin(), all.end(), [&](const AiTask& t) { return t.id == waiting; });
    // The save failed, so the task is still listed, now failed with kWorkerUnavailable.
    ASSERT_NE(it, all.end()) << "the task left the list although it could not be saved";
    EXPECT_EQ(it->status, kFailed);
    EXPECT_EQ(it->error, kWorkerUnavailable);
}

TEST_F(Lifecycle, AJobThatThrowsFailsItsTaskAndTheWorkersGoOn) {
    AiTask t = sample_task("t", kProcessing);
    t.recoverable = true;
    store({t, sample_task("u", kProcessing)});
    // Only "t" throws; other ids go to the fake runner, whose failure "after" shows "u" still ran
    // on the workers.
    set_job_runner([this](shell::App& a, const std::string& id, JobMode mode) -> std::optional<std::string> {
        if (id == "t") throw std::bad_alloc();
        return job.runner()(a, id, mode);
    });
    job.failure = "after";
    resume_unfinished(*app);
    const AiTask broke = wait_until_not_processing("t");
    EXPECT_EQ(broke.status, kFailed);
    // A thrown exception fails the task with kJobBroke while recoverable stays set.
    EXPECT_EQ(broke.error, kJobBroke);
    EXPECT_TRUE(broke.recoverable);
    EXPECT_EQ(wait_until_not_processing("u").error, "after");
}

TEST(ResultFile, PicksTheResultOrALayerByPosition) {
    AiTask single = sample_task("s", kCompleted);
    AiTask layered = sample_task("l", kCompleted);
    layered.layer_decomposition = true;
    layered.result_path = "/l/base.png";
    AiLayer a, b;
    a.index = 7;
    a.path = "/l/base.png";
    b.index = 3;
    b.path = "/l/top.png";
    // Layers are picked by position in layers, not by AiLayer::index: 1 gives the second entry,
    // /l/top.png, while 2 and -2 are refused; -1 yields a path not in layers, and a non-layered
    // task refuses any layer.
    layered.layers = {a, b};
    const struct {
        const AiTask* task;
        std::optional<int32_t> layer;
        const char* want;
        bool ok;
    } cases[] = {
        {&single, std::nullopt, "结果暂不可用", false},
        {&single, 0, "不是图层任务", false},
        {&single, -1, "不是图层任务", false},
        {&layered, std::nullopt, "/l/base.png", true},
        {&layered, -1, "/nowhere/l/1.png", true},
        {&layered, 1, "/l/top.png", true},
        {&layered, 2, "图层不存在", false},
        {&layered, -2, "图层不存在", false},
    };
    for (const auto& c : cases) {
        auto r = result_file_for(*c.task, c.layer);
        ASSERT_EQ(r.ok(), c.ok) << c.want;
        EXPECT_EQ(r.ok() ? *r : r.error().display(), c.want);
    }
}

TEST(SaveProposal, OffersTheFilesOwnFormat) {
    // The proposed name is the file name; the format label follows the extension
    // case-insensitively, while the returned extension is lower case.
    EXPECT_EQ(save_proposal("/s/Quilmark-AI-1.png"), (SaveProposal{"Quilmark-AI-1.png", "PNG", "png"}));
    EXPECT_EQ(save_proposal("/s/Quilmark-AI-2.jpg"), (SaveProposal{"Quilmark-AI-2.jpg", "JPEG", "jpg"}));
    EXPECT_EQ(save_proposal("/s/r.JPEG"), (SaveProposal{"r.JPEG", "JPEG", "jpeg"}));
}

TEST(OpenOriginal, OpensTheCollectionsFolderOrTheImage) {
    testing::TempDir d;
    fs::create_directories(d.path / "c");
    write_file(d.path / "c" / "1.png", "x");
    AiTask single = sample_task("s");
    single.original_path = (d.path / "c" / "1.png").string();
    AiTask multi = single;
    multi.multi_image = true;
    std::vector<std::string> opened;
    auto opener = [&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    };
    ASSERT_TRUE(open_original(single, opener).ok());
    ASSERT_TRUE(open_original(multi, opener).ok());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "file://" + (d.path / "c" / "1.png").string());
    EXPECT_EQ(opened[1], "file://" + (d.path / "c").string());

    // An opener that fails gives the English error while the file exists; once the folder is
    // removed, the missing original is reported instead.
    EXPECT_EQ(open_original(single, [](const std::string&) { return false; }).error().display(),
              "Unable to open original image");
    fs::remove_all(d.path / "c");
    EXPECT_EQ(open_original(single, opener).error().display(), "原图已经不存在");
}

}  // namespace
}  // namespace quilmark::ai_tasks
