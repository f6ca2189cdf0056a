// The result actions on the long image with stand-in services, and "edit"
// through the real editor session store: the session holds the long image at
// its own size with the region's origin.
#include <gtest/gtest.h>

#include "test_support/painted_image.hpp"

#include <filesystem>
#include <vector>

#include "encode/decode.hpp"
#include "app_state/state.hpp"
#include "paths/paths.hpp"
#include "scroll_session/long_image.hpp"
#include "session_store/session_store.hpp"

using namespace quilmark;
using namespace quilmark::scroll_session;
namespace fs = std::filesystem;

namespace {

// Channels: red is x*7, green the low byte of y and blue the high byte, so rows up to 65535 stay
// distinct; for example, y = 300 gives green 44 and blue 1.
RgbaImage long_image(uint32_t w, uint32_t h) {
    return test_support::painted_image(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t(x * 7), p[1] = uint8_t(y), p[2] = uint8_t(y >> 8), p[3] = 255;
    });
}

// Services that record what they were asked; each may be told to fail.
struct Recorder {
    // Names of the services in the order they were asked, so a test can check both which services
    // ran and their order.
    std::vector<std::string> calls;
    // The path handed back by pick_save_path; a test resets it to nullopt to act as a save dialog
    // closed without a choice.
    std::optional<fs::path> chosen = fs::path("/tmp/long.png");
    // Name of the one service that should fail; when it is unset, every service succeeds.
    std::optional<std::string> failing;
    // The rect handed to create_session, stored even when that service is told to fail.
    Rect session_rect;
    std::string opened;

    // Records the name first and then fails only on a match, with the text "<name> failed", so the
    // error tests can compare messages exactly.
    Status answer(const std::string& what) {
        calls.push_back(what);
        if (failing == what) return AppError::msg(what + " failed");
        return {};
    }
    LongImageServices services() {
        LongImageServices s;
        s.copy_image = [this](const RgbaImage&) { return answer("copy"); };
        // Recorded directly rather than through answer, because picking never fails: its only
        // outcomes are the chosen path or nothing.
        s.pick_save_path = [this] {
            calls.push_back("pick");
            return chosen;
        };
        s.write_png = [this](const fs::path&, const RgbaImage&) { return answer("write"); };
        // The fixed ten-digit id matches the length of the real store's ids, and it is what
        // open_editor receives afterwards.
        s.create_session = [this](const RgbaImage&, const Rect& r) -> Result<std::string> {
            session_rect = r;
            QM_TRY(answer("session"));
            return std::string("0123456789");
        };
        s.open_editor = [this](const std::string& id) {
            opened = id;
            return answer("editor");
        };
        s.submit_ai = [this](const RgbaImage&) { return answer("ai"); };
        s.add_to_collection = [this](const RgbaImage&) { return answer("multi"); };
        // Returns nothing, so it cannot fail; in the expectations, "prompt" always follows a
        // successful "ai".
        s.show_submitted = [this] { calls.push_back("prompt"); };
        return s;
    }
};

}  // namespace

// Each case lists the action, whether the save dialog is closed, the expected service calls in
// order, and whether the capture is over; a closed dialog is not an error, because the capture
// simply stays open.
TEST(LongImageAction, EachActionCallsItsServicesAndSaysWhetherTheCaptureIsOver) {
    struct Case {
        std::string action;
        bool dialog_closed;
        std::vector<std::string> calls;
        bool over;
    };
    const Case cases[] = {
        {"copy", false, {"copy"}, true},
        {"save", false, {"pick", "write"}, true},
        {"save", true, {"pick"}, false},
        {"edit", false, {"session", "editor"}, true},
        {"multi", false, {"multi"}, true},
        {"ai", false, {"ai", "prompt"}, true},
    };
    const RgbaImage image = long_image(4, 90);
    for (const Case& c : cases) {
        Recorder r;
        // With chosen empty, pick_save_path returns nothing, so save must stop before write_png.
        if (c.dialog_closed) r.chosen.reset();
        // The region has a negative x, like a display left of the main one; these actions only
        // pass it through.
        auto over = run_long_image_action(r.services(), image, Rect{-30, 12, 4, 90}, c.action);
        ASSERT_TRUE(over) << c.action << ": " << over.error().display();
        EXPECT_EQ(*over, c.over) << c.action;
        EXPECT_EQ(r.calls, c.calls) << c.action;
    }
}

TEST(LongImageAction, TheSubmissionIsAcknowledgedAtTheRegionsCentreRoundedDown) {
    EXPECT_EQ(region_anchor(Rect{-30, 12, 5, 91}), (std::pair{-28.0, 57.0}));
    EXPECT_EQ(region_anchor(Rect{1920, 0, 300, 200}), (std::pair{2070.0, 100.0}));
    EXPECT_EQ(region_anchor(Rect{-7, -7, 1, 1}), (std::pair{-7.0, -7.0}));
}

// Each pair gives an action and the service made to fail; the action's error must be that
// service's own message, and edit can fail at either of its two steps.
TEST(LongImageAction, ErrorsOfTheServicesAreTheAnswerAndUnknownTextsAreRefused) {
    const RgbaImage image = long_image(4, 90);
    const std::pair<std::string, std::string> failures[] = {
        {"copy", "copy"}, {"save", "write"}, {"edit", "session"}, {"edit", "editor"}, {"ai", "ai"}, {"multi", "multi"}};
    for (const auto& [action, failing] : failures) {
        Recorder r;
        r.failing = failing;
        auto over = run_long_image_action(r.services(), image, Rect{0, 0, 4, 90}, action);
        ASSERT_FALSE(over) << action;
        EXPECT_EQ(over.error().display(), failing + " failed");
    }
    Recorder r;
    // An unknown action name is refused before any service is asked, as the empty call list
    // checks.
    auto refused = run_long_image_action(r.services(), image, Rect{0, 0, 4, 90}, "paste");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Unknown scroll action");
    EXPECT_TRUE(r.calls.empty());
}

// Each run gets a fresh uuid-named root, so runs never see each other's sessions.
TEST(LongImageAction, EditStoresTheLongImageAsASessionWithTheRegionOriginAndImageSize) {
    const fs::path root = fs::temp_directory_path() / ("qm-long-edit-" + paths::new_uuid());
    fs::create_directories(root / "sessions");
    AppState state(root, Settings::defaults());
    const RgbaImage image = long_image(120, 2600);
    const Rect region{-40, 300, 60, 400};  // points; the image is taller than the region
    // long_image_rect keeps the region's origin (-40, 300) but takes the image's 120 x 2600 pixel
    // size in place of the region's 60 x 400.
    const Rect rect = long_image_rect(region, image);
    EXPECT_EQ(rect, (Rect{-40, 300, 120, 2600}));

    Recorder r;
    LongImageServices s = r.services();
    s.create_session = [&state](const RgbaImage& im, const Rect& at) -> Result<std::string> {
        auto session = session_store::create_session(state, im, at);
        if (!session) return session.take_error();
        return session->id;
    };
    auto over = run_long_image_action(s, image, rect, "edit");
    ASSERT_TRUE(over) << over.error().display();
    EXPECT_TRUE(*over);
    ASSERT_EQ(r.opened.size(), 10u);
    auto stored = session_store::find_session(state, r.opened);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->region, rect);
    EXPECT_EQ(stored->width, 120u);
    EXPECT_EQ(stored->height, 2600u);
    auto decoded = encode::read_image_file(root / "sessions" / r.opened / "capture.png");
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(decoded->width, 120u);
    EXPECT_EQ(decoded->height, 2600u);
    // Identical pixels show that the stored PNG round-trips the long image without loss.
    EXPECT_EQ(decoded->pixels, image.pixels);
    fs::remove_all(root);
}
