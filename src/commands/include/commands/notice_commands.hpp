#pragma once
// The commands of a notice's page (the completion toast, the submission
// prompt): only the notice's own window may call them; `ready` answers the
// pending sequence number, the others carry a sequence number to a step on
// the main thread and answer at once.
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/registry.hpp"
#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"

namespace quilmark::commands {

using NoticeCallerCheck = Status (*)(std::string_view window_label);
using NoticeStep = void (*)(shell::App& app, uint64_t sequence);

// `Record` is the notice's sequence record, a managed state with pending().
template <class Record>
Body notice_ready(NoticeCallerCheck check_caller) {
    return [check_caller](const Call& c) -> Result<Reply> {
        auto label = c.window();
        if (!label) return label.take_error();
        QM_TRY(check_caller(*label));
        const auto pending = c.app->state<Record>().pending();
        return Reply::json(pending ? std::to_string(*pending) : "null");
    };
}

inline Body notice_step(NoticeCallerCheck check_caller, NoticeStep step) {
    return [check_caller, step](const Call& c) -> Result<Reply> {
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

}  // namespace quilmark::commands
