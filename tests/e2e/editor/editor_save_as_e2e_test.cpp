// The editor's Save As in the real application, its save dialog answered
// from the keyboard (xdotool) as a user does: a name typed without the
// extension, where the save folder already holds that name with it, is
// written under a free name and the user's file stays as it was.
#include <gtest/gtest.h>

#include "encode/decode.hpp"
#include "test_support/overlay_app.hpp"
#include "test_support/polling.hpp"
#include "test_support/processes.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class EditorSaveAs : public OverlayApp {
protected:
    EditorSaveAs() : OverlayApp("qm-save-as-") {}

    // The ids of the X windows shown now, sorted.
    static std::vector<std::string> shown_windows() {
        std::istringstream lines(command_output("xdotool search --onlyvisible --name '' 2>/dev/null"));
        std::vector<std::string> ids;
        for (std::string id; std::getline(lines, id);)
            if (!id.empty()) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Opens the editor on a capture of the left display and makes it the
    // current page.
    void open_editor() {
        ASSERT_TRUE(wait_for([&] { return marks("pagina-lista overlay-0") > 0; }, 90s)) << crono();
        const size_t shown = marks("mostrada-0");
        running_.push_back(spawn({(build_ / "quilmark").string(), "--capture"}, root_ / "capture.err"));
        ASSERT_TRUE(wait_for([&] { return marks("mostrada-0") > shown; }, 60s)) << crono();
        ASSERT_TRUE(to_left_overlay());
        const json edited = call("capture_still", {{"region", {{"x", 100}, {"y", 100}, {"width", 320}, {"height", 200}}},
                                                   {"action", "edit"},
                                                   {"annotations", json::array()}});
        ASSERT_TRUE(edited.contains("ok")) << edited.dump();
        ASSERT_TRUE(switch_to("editor.html"));
        ASSERT_FALSE(element("[data-accion=\"guardar-como\"]:not([disabled])", 30s).empty());
    }

    // Presses Save As and answers its dialog with `typed` in place of the
    // proposed name, then Enter.
    void save_as(const std::string& typed) {
        const std::vector<std::string> before = shown_windows();
        click("[data-accion=\"guardar-como\"]");
        std::string dialog;
        ASSERT_TRUE(wait_for(
            [&] {
                for (const std::string& id : shown_windows())
                    if (!std::binary_search(before.begin(), before.end(), id)) dialog = id;
                return !dialog.empty();
            },
            20s))
            << "no save dialog appeared";
        std::this_thread::sleep_for(1s);  // the dialog's name field takes the proposed name
        sh("xdotool windowfocus --sync " + dialog + " sleep 0.3 key ctrl+a sleep 0.2 type --delay 40 '" + typed +
           "'");
        sh("xdotool sleep 0.3 key Return");
    }
};

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(EditorSaveAs, ATypedNameWithoutTheExtensionNeverReplacesTheFileThatHasIt) {
    const fs::path saved = root_ / "saved";
    fs::create_directories(saved);
    const std::string theirs = "the user's own report, not to be replaced";
    std::ofstream(saved / "informe.png", std::ios::binary) << theirs;
    write_settings({{"onboarded", true}, {"language", "es"}, {"saveDirectory", saved.string()}});
    ASSERT_NO_FATAL_FAILURE(start_driven());
    ASSERT_NO_FATAL_FAILURE(open_editor());

    ASSERT_NO_FATAL_FAILURE(save_as("informe"));
    const fs::path written = saved / "informe-2.png";
    EXPECT_TRUE(wait_for(
        [&] {
            auto image = quilmark::encode::read_image_file(written);
            return image && image->width == 320 && image->height == 200;
        },
        30s))
        << "nothing written as " << written;
    EXPECT_EQ(read_bytes(saved / "informe.png"), theirs);

    // Again at once: the next free name, the user's file still whole.
    ASSERT_NO_FATAL_FAILURE(save_as("informe"));
    EXPECT_TRUE(wait_for([&] { return bool(quilmark::encode::read_image_file(saved / "informe-3.png")); }, 30s));
    EXPECT_EQ(read_bytes(saved / "informe.png"), theirs);
    EXPECT_FALSE(fs::exists(saved / "informe"));
    for (const auto& e : fs::directory_iterator(saved))
        EXPECT_EQ(e.path().extension(), ".png") << e.path();
}

}  // namespace
