#include "commands/sync_commands.hpp"

#include <nlohmann/json.hpp>

#include "quilmark_capture.h"

namespace quilmark::commands {

void register_sync_commands(Registry& registry) {
    // No software update is applied on this platform.
    registry.add("restart_to_update", Kind::Sync, [](const Call&) -> Result<Reply> { return AppError::unsupported(); });

    registry.add("macos_fixture_probe", Kind::Sync, [](const Call& c) -> Result<Reply> {
        auto window = c.window();
        if (!window) return window.take_error();
        auto value = c.arg<nlohmann::json>("value");
        if (!value) return value.take_error();
        return AppError::unsupported();
    });

    // X11 has no screen-capture permission: access is always granted, so the
    // preflight answers true and there is no settings page to open.
    registry.add("macos_screen_permission", Kind::Sync, [](const Call&) -> Result<Reply> {
        return Reply::json("true");
    });
    // Authorized (3) when the sound server offers a microphone; never prompts.
    registry.add("macos_microphone_permission", Kind::Sync, [](const Call&) -> Result<Reply> {
        return Reply::json(quilmark_microphone_status() == 3 ? "true" : "false");
    });
    registry.add("open_macos_screen_settings", Kind::Sync, [](const Call&) -> Result<Reply> { return Reply::null(); });
}

}  // namespace quilmark::commands
