// The notices' sequence numbers: a newer announcement supersedes an older
// one, requests about another number change nothing, a prompt is presented
// once; and only each notice's own window may ask.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "app_state/notices.hpp"
#include "completion_toast/completion_toast.hpp"
#include "submission_feedback/submission_feedback.hpp"

using namespace quilmark;

TEST(CompletionToasts, NumbersGrowAndOnlyThePendingOneIsHidden) {
    CompletionToasts toasts;
    EXPECT_EQ(toasts.pending(), std::nullopt);
    EXPECT_FALSE(toasts.hide_if_current(0));
    EXPECT_EQ(toasts.announce(), 1u);
    EXPECT_TRUE(toasts.is_pending(1));
    EXPECT_EQ(toasts.announce(), 2u);
    // The older number is stale now: neither current nor hidden.
    EXPECT_FALSE(toasts.is_pending(1));
    EXPECT_FALSE(toasts.hide_if_current(1));
    EXPECT_EQ(toasts.pending(), 2u);
    EXPECT_TRUE(toasts.hide_if_current(2));
    EXPECT_EQ(toasts.pending(), std::nullopt);
    EXPECT_FALSE(toasts.hide_if_current(2));
    // Numbers are never reused.
    EXPECT_EQ(toasts.announce(), 3u);
}

TEST(CompletionToasts, AnnouncementsFromManyThreadsGetDistinctNumbers) {
    CompletionToasts toasts;
    std::vector<std::thread> threads;
    std::vector<uint64_t> got(8 * 100);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) got[size_t(t * 100 + i)] = toasts.announce();
        });
    for (auto& t : threads) t.join();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
    EXPECT_EQ(got.back(), 800u);
    EXPECT_EQ(toasts.pending(), 800u);
}

TEST(SubmissionFeedbacks, APromptIsPresentedOnceWhilePending) {
    SubmissionFeedbacks prompts;
    EXPECT_EQ(prompts.pending(), std::nullopt);
    EXPECT_EQ(prompts.to_present(1), std::nullopt);
    EXPECT_EQ(prompts.announce(std::pair{10.5, -3.0}), 1u);
    auto first = prompts.to_present(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::pair{10.5, -3.0}));
    prompts.mark_presented(1);
    EXPECT_EQ(prompts.to_present(1), std::nullopt) << "a second present does nothing";
    EXPECT_EQ(prompts.pending(), 1u);

    // A newer prompt without an anchor takes over, not yet presented.
    EXPECT_EQ(prompts.announce(std::nullopt), 2u);
    EXPECT_EQ(prompts.to_present(1), std::nullopt);
    auto second = prompts.to_present(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, std::nullopt);
    // The older one's timer and page find nothing to hide, nor to mark.
    prompts.mark_presented(1);
    EXPECT_TRUE(prompts.to_present(2));
    EXPECT_FALSE(prompts.hide_if_current(1));
    EXPECT_TRUE(prompts.hide_if_current(2));
    EXPECT_EQ(prompts.pending(), std::nullopt);
    EXPECT_EQ(prompts.to_present(2), std::nullopt);
    EXPECT_FALSE(prompts.hide_if_current(2)) << "the page's dismiss after the timer";
}

TEST(NoticeCallers, OnlyEachNoticesOwnWindowMayAsk) {
    struct Case {
        const char* label;
        bool toast_ok, prompt_ok;
    };
    const Case cases[] = {
        {"completion-toast", true, false},   {"submission-feedback", false, true},
        {"main", false, false},              {"", false, false},
        {"completion-toast-2", false, false}, {"Completion-toast", false, false},
    };
    for (const Case& c : cases) {
        auto toast = completion_toast::check_caller(c.label);
        EXPECT_EQ(bool(toast), c.toast_ok) << c.label;
        if (!toast) {
            EXPECT_EQ(toast.error().display(), "通知窗口无权执行此操作");
        }
        auto prompt = submission_feedback::check_caller(c.label);
        EXPECT_EQ(bool(prompt), c.prompt_ok) << c.label;
        if (!prompt) {
            EXPECT_EQ(prompt.error().display(), "开始整理提示窗口无权执行此操作");
        }
    }
}
