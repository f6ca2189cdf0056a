// The collection's state changes: begin, next, hand-over, reset, resume, and
// the answer "正在处理，请稍候" while another step holds the state; task
// creation that ends the capture (and so takes the state's lock) while the
// collection is handed over must not hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app_state/state.hpp"
#include "collection/flow.hpp"
#include "paths/paths.hpp"

using namespace quilmark;
using namespace quilmark::collection;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each test gets its own uuid-named folder under the temporary directory, removed in TearDown. The
// Slot ties the lock, the state and the folder together for every flow call.
class CollectionFlow : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(root_); }

    NextSteps steps(int* remembered = nullptr) {
        NextSteps s;
        // Every successful cut yields a 4 × 3 image, and remember_region counts its calls only
        // when a counter is given.
        s.cut = [] { return Result<RgbaImage>(RgbaImage(4, 3)); };
        s.remember_region = [remembered] {
            if (remembered) ++*remembered;
        };
        return s;
    }
    // A collection between captures holding `n` images.
    void collect(size_t n) {
        // Uses ASSERT inside a helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop on a
        // failure.
        for (size_t i = 0; i < n; ++i) {
            begin(slot_);
            ASSERT_TRUE(next(slot_, steps()));
        }
    }
    static bool all_exist(const std::vector<std::string>& files) {
        for (const auto& f : files)
            if (!fs::exists(f)) return false;
        // An empty list counts as false, so a step that lost every path cannot pass as "all
        // present".
        return !files.empty();
    }

    fs::path root_ = fs::temp_directory_path() / ("qm-collection-flow-" + paths::new_uuid());
    std::mutex lock_;
    CollectionState state_;
    // Members are initialised in declaration order, so root_, lock_ and state_ are ready before
    // slot_ is built from them.
    Slot slot_{lock_, state_, root_ / "collection"};
};

}  // namespace

TEST_F(CollectionFlow, ACollectionGoesFromCapturingToBetweenCapturesAndBack) {
    EXPECT_EQ(next(slot_, steps()).error().display(), "没有待收集的截图");
    EXPECT_EQ(check_resume(slot_).error().display(), "当前不能继续收集截图");

    CollectionState s = begin(slot_);
    EXPECT_TRUE(s.active && s.capturing);
    EXPECT_EQ(check_resume(slot_).error().display(), "当前不能继续收集截图");
    int remembered = 0;
    auto added = next(slot_, steps(&remembered));
    ASSERT_TRUE(added) << added.error().display();
    EXPECT_TRUE(added->active);
    EXPECT_FALSE(added->capturing);
    EXPECT_EQ(added->paths.size(), 1u);
    EXPECT_EQ(remembered, 1);
    // Between captures: no image without a capture, another capture allowed.
    EXPECT_EQ(next(slot_, steps()).error().display(), "没有待收集的截图");
    EXPECT_TRUE(check_resume(slot_));

    // A failed cut changes nothing.
    begin(slot_);
    // A failing cut passes its error on unchanged, the collection stays in capture, and neither
    // the paths nor the remember count change.
    NextSteps failing = steps(&remembered);
    failing.cut = [] { return Result<RgbaImage>(AppError::msg("la selección queda fuera de la pantalla")); };
    EXPECT_EQ(next(slot_, failing).error().display(), "la selección queda fuera de la pantalla");
    EXPECT_TRUE(state_.capturing);
    EXPECT_EQ(state_.paths.size(), 1u);
    EXPECT_EQ(remembered, 1);
}

TEST_F(CollectionFlow, TheEleventhImageAndAResumeAtTenAreRefused) {
    // At ten images, resuming, adding through next and adding a long image are all refused, and
    // the count stays 10.
    ASSERT_NO_FATAL_FAILURE(collect(10));
    EXPECT_EQ(check_resume(slot_).error().display(), "最多支持10张图片整理");
    begin(slot_);
    EXPECT_EQ(next(slot_, steps()).error().display(), "最多支持10张图片整理");
    EXPECT_EQ(add_long_image(slot_, RgbaImage(2, 2)).error().display(), "最多支持10张图片整理");
    EXPECT_EQ(state_.paths.size(), 10u);
}

TEST_F(CollectionFlow, ResetDeletesTheFilesAndKeepsTheLoadedPage) {
    // Marks the page loaded before collecting, so the reset can be seen keeping page_ready.
    mark_ready(slot_);
    ASSERT_NO_FATAL_FAILURE(collect(2));
    const auto files = state_.paths;
    ASSERT_TRUE(all_exist(files));
    CollectionState s = reset(slot_);
    EXPECT_FALSE(s.active || s.capturing);
    EXPECT_TRUE(s.paths.empty());
    // The window keeps its page: the next collection shows it again.
    EXPECT_TRUE(s.page_ready);
    for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_FALSE(fs::exists(slot_.folder / "collection.json"));
}

TEST_F(CollectionFlow, AHeldStateAnswersBusy) {
    ASSERT_NO_FATAL_FAILURE(collect(1));
    begin(slot_);
    std::promise<void> held, release;
    // The holder keeps lock_ from the moment `held` is set until `release`. The three flow calls
    // must answer busy instead of waiting, and the state must stay untouched.
    std::thread holder([&] {
        std::lock_guard l(lock_);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_EQ(next(slot_, steps()).error().display(), "正在处理，请稍候");
    EXPECT_EQ(hand_over(slot_, [](const auto&) { return Result<std::string>("task"); }).answer.error().display(),
              "正在处理，请稍候");
    EXPECT_EQ(add_long_image(slot_, RgbaImage(2, 2)).error().display(), "正在处理，请稍候");
    release.set_value();
    holder.join();
    EXPECT_EQ(state_.paths.size(), 1u);
}

TEST_F(CollectionFlow, HandOverRefusesAnIdleOrEmptyCollection) {
    bool called = false;
    auto create = [&](const std::vector<std::string>&) {
        called = true;
        return Result<std::string>("task");
    };
    // An idle or empty collection is refused before `create` is ever called.
    EXPECT_EQ(hand_over(slot_, create).answer.error().display(), "尚未开始收集");
    begin(slot_);
    EXPECT_EQ(hand_over(slot_, create).answer.error().display(), "请先收集截图");
    EXPECT_FALSE(called);
    EXPECT_TRUE(state_.active);
}

TEST_F(CollectionFlow, HandOverGivesThePathsInOrderAndEndsTheCollectionOnlyOnSuccess) {
    ASSERT_NO_FATAL_FAILURE(collect(3));
    const auto files = state_.paths;
    // A refused creation gets the paths in collection order and leaves paths, files and active as
    // they were, with submitting cleared.
    auto refused = hand_over(slot_, [&](const std::vector<std::string>& paths) -> Result<std::string> {
        EXPECT_EQ(paths, files);
        return AppError::msg("请先在设置的账户页登录，再使用 AI 整理");
    });
    EXPECT_EQ(refused.answer.error().display(), "请先在设置的账户页登录，再使用 AI 整理");
    EXPECT_EQ(state_.paths, files);
    EXPECT_TRUE(state_.active);
    EXPECT_FALSE(state_.submitting);
    EXPECT_TRUE(all_exist(files));

    // A later attempt succeeds; the task has its copies, the files go.
    auto done = hand_over(slot_, [&](const std::vector<std::string>& paths) -> Result<std::string> {
        EXPECT_TRUE(all_exist(paths));
        return std::string("{\"id\":\"t\"}");
    });
    ASSERT_TRUE(done.answer);
    EXPECT_EQ(*done.answer, "{\"id\":\"t\"}");
    EXPECT_FALSE(done.state.active);
    EXPECT_TRUE(done.state.paths.empty());
    for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_FALSE(fs::exists(slot_.folder / "collection.json"));
}

// Task creation's sign-in check ends the capture, which sends the collection
// state under its lock; the user may also leave the collection meanwhile.
TEST_F(CollectionFlow, TaskCreationMayTakeTheStateAndResetItWithoutAHang) {
    // Inside task creation, the callback takes the lock as the capture's end does, tries to start
    // and add, tries a second hand-over, then resets. The add and the second hand-over must both
    // answer busy. The files must survive until creation returns and be gone afterward either way.
    // It runs on a detached thread and aborts after 20 s, since a deadlock would block a join
    // forever.
    for (bool succeeds : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(collect(2));
        const auto files = state_.paths;
        std::vector<std::string> answers;
        std::packaged_task<HandOver()> task([&] {
            return hand_over(slot_, [&](const std::vector<std::string>& paths) -> Result<std::string> {
                {
                    std::lock_guard l(lock_);  // the capture's end sends the state
                    state_.capturing = false;
                }
                begin(slot_);
                auto refused = next(slot_, steps());
                answers.push_back(refused ? "ok" : refused.error().display());
                answers.push_back(hand_over(slot_, [](const auto&) { return Result<std::string>("x"); })
                                      .answer.error()
                                      .display());
                reset(slot_);
                // Still there to be copied.
                EXPECT_TRUE(all_exist(paths));
                if (succeeds) return std::string("task");
                return AppError::login_required();
            });
        });
        auto running = task.get_future();
        std::thread(std::move(task)).detach();
        if (running.wait_for(20s) != std::future_status::ready) {
            std::fputs("the hand-over hangs\n", stderr);
            std::abort();
        }
        const HandOver handed = running.get();
        EXPECT_EQ(bool(handed.answer), succeeds);
        EXPECT_EQ(answers, (std::vector<std::string>{"正在处理，请稍候", "正在处理，请稍候"}));
        // Left by the user: nothing remains, whatever task creation answered.
        EXPECT_TRUE(handed.state.paths.empty());
        EXPECT_FALSE(handed.state.active || handed.state.submitting || handed.state.discard_submitted);
        for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
    }
}

TEST_F(CollectionFlow, ALongImageStartsACollectionBetweenCaptures) {
    // A long image alone starts a collection with one path, outside capture, from which capturing
    // can resume.
    auto s = add_long_image(slot_, RgbaImage(5, 300));
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_TRUE(s->active);
    EXPECT_FALSE(s->capturing);
    EXPECT_EQ(s->paths.size(), 1u);
    EXPECT_TRUE(check_resume(slot_));
}
