// The pin window on a real X server: it shows its pinned file, and closing it
// takes the file away with it, so a long-running application leaves no closed
// pins in its temporary folder.
#include <gtest/gtest.h>

#include "test_support/gtk_pump.hpp"
#include "test_support/process_folders.hpp"

#include <gtk/gtk.h>

#include <filesystem>

#include "app_config/app_config.hpp"
#include "encode/png.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/pin_window.hpp"

using namespace quilmark;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Keeps only the app's windows whose label begins with the pin prefix, so any other window the app
// opens neither counts as a pin nor gets closed by the test.
std::vector<shell::Window*> pins(shell::App& app) {
    std::vector<shell::Window*> out;
    for (shell::Window* w : app.windows())
        if (w->label().starts_with(windows_mgr::kPinLabelPrefix)) out.push_back(w);
    return out;
}

TEST(PinWindow, ClosingThePinRemovesItsFile) {
    // A unique folder per run keeps runs apart; it is removed at the end only if no ASSERT has
    // returned early.
    const fs::path root = fs::temp_directory_path() / ("qm-pin-" + paths::new_uuid());
    test_support::use_folders_under(root);
    // Sets the tmp folder's mode to exactly owner read, write and execute, replacing whatever bits
    // it had.
    fs::permissions(root / "tmp", fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));

    // Kept on the heap for the rest of the process, like the application's own App.
    auto* app = new shell::App(app_config::generate_context());  // process-wide, as in the application
    // Runs during build: the app gets an AppState over the work folder with default settings
    // marked as onboarded.
    app->setup = [](shell::App& a) -> Status {
        Settings s = Settings::defaults();
        s.onboarded = true;
        a.manage(std::make_shared<AppState>(*paths::work_dir(), s));
        return {};
    };
    // Every exit request is refused, so destroying the pin window cannot end the app while the
    // test still pumps events.
    app->run_event = [](shell::App&, shell::ExitRequest& r) { r.prevent_exit(); };
    ASSERT_TRUE(app->build({"quilmark"}));

    const fs::path pinned = *paths::work_dir() / "pins" / "pin-20260101-000000000.png";
    fs::create_directories(pinned.parent_path());
    RgbaImage image(40, 30);
    ASSERT_TRUE(encode::png::write_png_file(pinned, image, 40, 30));
    // A second pin file beside the first shows that closing one pin deletes only its own file.
    const fs::path other = pinned.parent_path() / "pin-20260101-000000001.png";
    fs::copy_file(pinned, other);

    ASSERT_TRUE(windows_mgr::open_pin_window(*app, Rect{100, 100, 40, 30}, pinned));
    ASSERT_EQ(pins(*app).size(), 1u);
    // Pumping lets the window actually show before the file is checked.
    test_support::pump_for(500ms);
    EXPECT_TRUE(fs::exists(pinned)) << "the file stays while its pin is shown";

    pins(*app)[0]->destroy();
    // The file may go only after later events run, so the loop pumps for up to 10 s until it is
    // gone.
    EXPECT_TRUE(test_support::pump_until([&] { return !fs::exists(pinned); }, 10s)) << "the closed pin's file stayed";
    EXPECT_TRUE(fs::exists(other)) << "another pin's file went too";
    fs::remove_all(root);
}

}  // namespace
