// The application's folders, held by one process at a time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "paths/folder_hold.hpp"
#include "paths/paths.hpp"
#include "startup/startup.hpp"

namespace quilmark::startup {

namespace {

// Longer than an ending instance's own bounded quit work (its tasks, its AI
// workers, the clipboard's hand-over).
constexpr std::chrono::seconds kHoldPatience{10};

}  // namespace

void hold_own_folders(const std::filesystem::path& work) {
    auto held = paths::hold_folders({paths::data_dir(), paths::config_dir(), work}, kHoldPatience);
    if (auto* elsewhere = std::get_if<paths::HeldElsewhere>(&held)) {
        const std::string who = elsewhere->pid ? " (proceso " + std::to_string(elsewhere->pid) + ")" : "";
        std::fprintf(stderr,
                     "no se ha podido iniciar Quilmark: otra instancia%s sigue usando la carpeta %s y no se puede "
                     "llegar a ella desde aqui; cierrala y vuelve a iniciar la aplicacion\n",
                     who.c_str(), elsewhere->folder.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    static paths::FolderHold hold;
    hold = std::get<paths::FolderHold>(std::move(held));
    // The start goes on, but a user who meets two instances has a clue.
    for (const paths::LeftOut& out : hold.left_out())
        std::fprintf(stderr,
                     "aviso: no se ha podido reservar la carpeta %s (%s); otra instancia de Quilmark podria usarla a "
                     "la vez\n",
                     out.folder.c_str(), out.reason.c_str());
    std::fflush(stderr);
}

}  // namespace quilmark::startup
