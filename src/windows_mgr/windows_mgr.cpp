#include "windows_mgr/windows_mgr.hpp"

#include <nlohmann/json.hpp>

#include "mainloop/mainloop.hpp"
#include "shell/shell.hpp"

namespace quilmark::windows_mgr {

Status show_settings(shell::App& app, const std::string& section) {
    Status result;
    mainloop::post_and_wait([&] {
        shell::Window* main = app.get_window("main");
        if (!main) return;
        auto shown = main->show();
        if (!shown) {
            result = shown.take_error();
            return;
        }
        main->unminimize();
        main->focus();
        main->emit("dornavel://settings-shown", nlohmann::json(section).dump());
    });
    return result;
}

}  // namespace quilmark::windows_mgr
