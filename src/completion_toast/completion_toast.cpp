#include "completion_toast/completion_toast.hpp"

#include "app_state/notices.hpp"
#include "commands/registry.hpp"
#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/notice_windows.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::completion_toast {

using windows_mgr::kCompletionToastUnavailable;
using windows_mgr::report_unavailable;

void notify_completed(shell::App& app) {
    mainloop::post([&app] { windows_mgr::show_completion_toast(app); });
}

Status check_caller(std::string_view window_label) {
    if (window_label != windows_mgr::kCompletionToastLabel) return AppError::msg(kNotToastWindow);
    return {};
}

void present(shell::App& app, uint64_t sequence) {
    if (!app.state<CompletionToasts>().is_pending(sequence)) return;
    if (!windows_mgr::place_completion_toast(app)) report_unavailable(kCompletionToastUnavailable);
}

bool hide_if_current(shell::App& app, uint64_t sequence) {
    if (!app.state<CompletionToasts>().hide_if_current(sequence)) return false;
    if (!windows_mgr::hide_notice_window(app, windows_mgr::kCompletionToastLabel))
        report_unavailable(kCompletionToastUnavailable);
    return true;
}

void open(shell::App& app, uint64_t sequence) {
    if (!hide_if_current(app, sequence)) return;
    if (!windows_mgr::show_settings(app, "ai")) report_unavailable(kCompletionToastUnavailable);
}

namespace {

using commands::Call;
using commands::Kind;
using commands::Reply;

Result<Reply> ready(const Call& c) {
    auto label = c.window();
    if (!label) return label.take_error();
    QM_TRY(check_caller(*label));
    const auto pending = c.app->state<CompletionToasts>().pending();
    return Reply::json(pending ? std::to_string(*pending) : "null");
}

// The page's request, carried out on the main thread.
commands::Body posted(void (*step)(shell::App&, uint64_t)) {
    return [step](const Call& c) -> Result<Reply> {
        auto sequence = c.arg<uint64_t>("sequence");
        if (!sequence) return sequence.take_error();
        auto label = c.window();
        if (!label) return label.take_error();
        QM_TRY(check_caller(*label));
        shell::App* app = c.app;
        mainloop::post([app, step, n = *sequence] { step(*app, n); });
        return Reply::null();
    };
}

}  // namespace

void register_completion_toast_commands(commands::Registry& registry) {
    registry.add("completion_toast_ready", Kind::Sync, ready);
    registry.add("completion_toast_present", Kind::Async, posted(present));
    registry.add("completion_toast_dismiss", Kind::Async,
                 posted([](shell::App& app, uint64_t n) { (void)hide_if_current(app, n); }));
    registry.add("completion_toast_open", Kind::Async, posted(open));
}

}  // namespace quilmark::completion_toast
