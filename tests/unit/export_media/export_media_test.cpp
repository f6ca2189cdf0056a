// The editor's export from a session: request reading, the geometry and
// pixels of the written file, output paths, and every refusal leaving
// nothing behind.
#include <gtest/gtest.h>

#include "test_support/painted_image.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "encode/anotacion.hpp"
#include "encode/decode.hpp"
#include "encode/escalar.hpp"
#include "encode/jpg.hpp"
#include "encode/marco.hpp"
#include "export/export_media.hpp"
#include "paths/paths.hpp"
#include "session_store/session_store.hpp"

using namespace quilmark;
using namespace quilmark::exporter;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An opaque pattern whose channels vary with x and y, so a wrong crop, scale or offset changes the
// pixels.
RgbaImage pattern(uint32_t w, uint32_t h) {
    return test_support::painted_image(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
        p[0] = uint8_t((x * 7) ^ (y * 3));
        p[1] = uint8_t(x + y);
        p[2] = uint8_t(255 - x);
        p[3] = 255;
    });
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder come back empty instead of
    // throwing.
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    return out;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        // A uuid-named root keeps each test's sessions and output apart.
        root_ = fs::temp_directory_path() / ("qm-export-" + paths::new_uuid());
        fs::create_directories(root_ / "sessions");
        fs::create_directories(root_ / "out");
        Settings s = Settings::defaults();
        // The save folder is set but not created; the refusal test relies on it staying absent.
        s.save_directory = (root_ / "saved").string();
        state_ = std::make_unique<AppState>(root_, s);
        image_ = pattern(120, 80);
        auto created = session_store::create_session(*state_, image_, Rect{10, 20, 120, 80});
        ASSERT_TRUE(created);
        session_ = *created;
        // Each progress event is logged as "stage done/total" for exact comparison. It is then
        // handed to on_progress_, so a test can act in the middle of an export.
        hooks_.progress = [this](const std::string& stage, uint64_t done, uint64_t total) {
            events_.push_back(stage + " " + std::to_string(done) + "/" + std::to_string(total));
            if (on_progress_) on_progress_(stage);
        };
        // The clipboard hook only records the path and reports success; one test swaps in a
        // failing hook.
        hooks_.copy_to_clipboard = [this](const fs::path& p) -> Status {
            copied_.push_back(p);
            return {};
        };
    }
    void TearDown() override { fs::remove_all(root_); }

    // The default request matches the session's 120x80 size and writes at quality 90 into out/.
    ExportRequest request(const std::string& format = "png") {
        ExportRequest r;
        r.session_id = session_.id;
        r.format = format;
        r.width = 120;
        r.height = 80;
        r.quality = 90;
        r.destination = (root_ / "out").string();
        return r;
    }

    fs::path root_;
    std::unique_ptr<AppState> state_;
    RgbaImage image_;
    SessionData session_;
    ExportHooks hooks_;
    std::vector<std::string> events_;
    std::vector<fs::path> copied_;
    std::function<void(const std::string&)> on_progress_;
};

// Builds one annotation from a kind, two corner points in 0..1 fractions of the image, and a
// colour string.
encode::anotacion::Anotacion mark(const char* kind, float x1, float y1, float x2, float y2, const char* color) {
    encode::anotacion::Anotacion a;
    a.kind = kind;
    a.x1 = x1;
    a.y1 = y1;
    a.x2 = x2;
    a.y2 = y2;
    a.color = color;
    return a;
}

}  // namespace

TEST(ExportRequestReading, ObjectArrayAndRefusals) {
    // Unknown keys such as extra are ignored and a null file counts as absent. margin, background,
    // shadow and annotations take defaults when missing.
    auto r = read_export_request(json::parse(R"({"sessionId":"abc","format":"png","width":10,"height":20,
        "quality":80,"copyToClipboard":true,"extra":1,"crop":[0.5,0,0.25,1],"file":null})"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->margin, 0u);
    EXPECT_EQ(r->background, "");
    EXPECT_FALSE(r->shadow);
    EXPECT_TRUE(r->annotations.empty());
    ASSERT_TRUE(r->crop);
    EXPECT_EQ(r->crop->x1, 0.5f);
    EXPECT_FALSE(r->file);
    EXPECT_TRUE(r->copy_to_clipboard);

    // The array form is positional: session id, format, width, height, quality, then margin at
    // index 5, background, shadow, annotations, crop and file. The crop object here tolerates the
    // extra key z.
    auto a = read_export_request(json::parse(R"(["abc","jpg",1,2,3,4,"menta",true,
        [{"kind":"box","x1":0,"y1":0,"x2":1,"y2":1}],{"x1":0,"y1":0,"x2":1,"y2":1,"z":5},"/tmp/f.jpg",null,false])"));
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(a->format, "jpg");
    EXPECT_EQ(a->margin, 4u);
    EXPECT_EQ(a->background, "menta");
    EXPECT_EQ(a->annotations.size(), 1u);
    EXPECT_EQ(*a->file, "/tmp/f.jpg");

    // Refused inputs: a negative width, quality above 255, a missing copyToClipboard, a fractional
    // width, a crop missing coordinates, a too-short array and a bare string.
    const char* bad[] = {
        R"({"sessionId":"a","format":"png","width":-1,"height":1,"quality":1,"copyToClipboard":false})",
        R"({"sessionId":"a","format":"png","width":1,"height":1,"quality":256,"copyToClipboard":false})",
        R"({"sessionId":"a","format":"png","width":1,"height":1,"quality":1})",
        R"({"sessionId":"a","format":"png","width":1.5,"height":1,"quality":1,"copyToClipboard":false})",
        R"({"sessionId":"a","format":"png","width":1,"height":1,"quality":1,"copyToClipboard":false,"crop":{"x1":0}})",
        R"(["a","png",1,1,1])",
        R"("a")",
    };
    for (const char* text : bad) EXPECT_FALSE(read_export_request(json::parse(text))) << text;
}

TEST(ExportGeometry, FrameSizeAndCropMapping) {
    ExportRequest r;
    r.width = 0;
    r.height = 0;
    // A zero size is raised to at least one pixel.
    EXPECT_EQ(output_size(r).width, 1u);
    r.width = 301;
    r.height = 200;
    r.margin = 1000;  // counts as 400
    // The margin is clamped to 400 per side. The odd framed width 301 + 800 = 1101 comes out as
    // 1102, while the even height 200 + 800 stays 1000.
    EXPECT_EQ(output_size(r).width, 301u + 800 + 1);
    EXPECT_EQ(output_size(r).height, 200u + 800);

    // A box on the crop's own corners covers the whole exported image.
    auto mapped = map_into_crop({mark("box", 0.25f, 0.25f, 0.75f, 0.75f, "#ff0000")}, {0.75f, 0.75f, 0.25f, 0.25f});
    // The crop corners are given in reverse order, yet 0.25 still maps to 0 and 0.75 to 1, so the
    // mapping does not depend on corner order.
    EXPECT_FLOAT_EQ(mapped[0].x1, 0.0f);
    EXPECT_FLOAT_EQ(mapped[0].y2, 1.0f);
}

TEST_F(Export, PngAndJpegWithCropMarksAndFrameMatchTheSteps) {
    const encode::escalar::Recorte crop{0.25f, 0.25f, 0.75f, 0.75f};
    const std::vector<encode::anotacion::Anotacion> marks = {mark("box", 0.3f, 0.3f, 0.6f, 0.7f, "#ff0000"),
                                                             mark("arrow", 0.7f, 0.3f, 0.4f, 0.6f, "#00ff00")};
    // By hand: crop 60 x 40 pixels, scaled to 91 x 61, annotated, framed with
    // 24 pixels: (91 + 48 + 1) x (61 + 48 + 1).
    RgbaImage want = encode::escalar::crop(image_, encode::escalar::crop_to_pixels(crop, 120, 80));
    // 0.25..0.75 of 120x80 is 60x40 pixels.
    ASSERT_EQ(want.width, 60u);
    want = encode::escalar::resize_to(want, 91, 61);
    // The marks are mapped into the crop before drawing, since their coordinates are fractions of
    // the whole session image.
    encode::anotacion::render_annotations(want, map_into_crop(marks, crop));
    want = encode::marco::apply_frame(want, 24, encode::marco::Background::Menta, true);
    ASSERT_EQ(want.width, 140u);
    ASSERT_EQ(want.height, 110u);

    for (const char* format : {"png", "jpg"}) {
        events_.clear();
        ExportRequest r = request(format);
        r.width = 91;
        r.height = 61;
        r.margin = 24;
        r.background = "menta";
        r.shadow = true;
        r.crop = crop;
        r.annotations = marks;
        auto res = export_media(*state_, r, hooks_);
        ASSERT_TRUE(res) << res.error().display();
        // A successful export reports exactly two progress events: reading, then done.
        EXPECT_EQ(events_, (std::vector<std::string>{"reading 0/1", "done 1/1"}));
        EXPECT_EQ(fs::path(res->path).parent_path(), root_ / "out");
        EXPECT_EQ(fs::path(res->path).extension(), std::string(".") + format);
        // bytes reports the written file's size on disk.
        EXPECT_EQ(res->bytes, fs::file_size(res->path));
        EXPECT_FALSE(res->copied);
        EXPECT_FALSE(res->copy_error);
        auto back = encode::read_image_file(res->path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, 140u);
        EXPECT_EQ(back->height, 110u);
        if (std::string(format) == "png") {
            // PNG is lossless, so the read-back must equal the hand-built image exactly.
            EXPECT_EQ(*back, want);
        } else {
            // JPEG is lossy, so the expected image is the hand-built one run through the same
            // encoder at the request's quality 90 and then decoded.
            auto jpeg = encode::jpg::encode_jpeg(want, 90);
            ASSERT_TRUE(jpeg);
            auto decoded = encode::jpg::decode_jpeg(*jpeg);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(*back, *decoded);
        }
    }
    // The session stays for further exports.
    EXPECT_TRUE(fs::exists(session_.image_path));
}

TEST_F(Export, SizeZeroMarginWithoutFrameAndClipboardOutcome) {
    ExportRequest r = request();
    r.width = 0;
    r.height = 0;
    r.shadow = true;  // without a margin nothing is drawn
    r.copy_to_clipboard = true;
    auto res = export_media(*state_, r, hooks_);
    ASSERT_TRUE(res);
    auto back = encode::read_image_file(res->path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 1u);
    EXPECT_EQ(back->height, 1u);
    // copy_to_clipboard in the request makes the hook run once with the written file's path.
    EXPECT_TRUE(res->copied);
    ASSERT_EQ(copied_.size(), 1u);
    EXPECT_EQ(copied_[0], fs::path(res->path));

    hooks_.copy_to_clipboard = [](const fs::path&) -> Status { return AppError::msg("Unable to copy the image"); };
    // A clipboard failure does not fail the export: the result carries copy_error and the file is
    // kept.
    auto failed = export_media(*state_, r, hooks_);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->copied);
    EXPECT_EQ(failed->copy_error.value_or(""), "Unable to copy the image");
    EXPECT_TRUE(fs::exists(failed->path));
}

TEST_F(Export, SessionReadFromDiskWhenTheMapNoLongerHoldsIt) {
    {
        // The map is cleared under its own lock. The export must then load the session from its
        // folder on disk.
        std::unique_lock lock(state_->editor_sessions.lock);
        state_->editor_sessions.value.clear();
    }
    auto res = export_media(*state_, request(), hooks_);
    ASSERT_TRUE(res) << res.error().display();
    auto back = encode::read_image_file(res->path);
    ASSERT_TRUE(back);
    // The disk path yields the original pixels unchanged.
    EXPECT_EQ(*back, image_);
}

TEST_F(Export, RefusalsAnswerTheirTextsAndLeaveNothing) {
    const fs::path out = root_ / "out";
    // Each case gives a change to the default request, the expected start of the error text and
    // the progress events that must have fired.
    struct Case {
        const char* name;
        std::function<void(ExportRequest&)> change;
        std::string want;
        std::vector<std::string> events;
    };
    // A session folder with no session.json must count as an unknown session.
    fs::create_directories(root_ / "sessions" / "nosession0");  // a folder without session.json
    // A regular file used as a path component makes any folder or file below it impossible to
    // create.
    std::ofstream(root_ / "a-file") << "x";
    const std::vector<Case> cases = {
        {"unknown format", [](ExportRequest& r) { r.format = "PNG"; }, "formato de imagen desconocido: PNG",
         {"reading 0/1"}},
        {"missing session", [](ExportRequest& r) { r.session_id = "nosession0"; }, "sesión desconocida: nosession0", {}},
        {"dot dot", [](ExportRequest& r) { r.session_id = ".."; }, "sesión desconocida: ..", {}},
        {"oversized", [](ExportRequest& r) {
             // The width is 10000 + 2*10 = 10020. The height 9999 + 20 = 10019 is reported as
             // 10020. Together that is 100,400,400 pixels, over the 100,000,000 limit.
             r.width = 10000;
             r.height = 9999;
             r.margin = 10;
         },
         "la imagen exportada es demasiado grande: 10020 × 10020 px (máximo 100.000.000 píxeles)", {}},
        {"unwritable destination", [this](ExportRequest& r) { r.destination = (root_ / "a-file" / "sub").string(); },
         "error de entrada/salida: ", {"reading 0/1"}},
        {"unwritable file", [this](ExportRequest& r) { r.file = (root_ / "a-file" / "x.png").string(); },
         "error de entrada/salida: ", {"reading 0/1"}},
    };
    for (const Case& c : cases) {
        events_.clear();
        ExportRequest r = request();
        c.change(r);
        auto res = export_media(*state_, r, hooks_);
        ASSERT_FALSE(res) << c.name;
        // Only the start of the message is compared, since the I/O cases continue with text that
        // varies.
        EXPECT_EQ(res.error().display().rfind(c.want, 0), 0u) << c.name << ": " << res.error().display();
        // Session and size refusals come before any progress event; format and write failures come
        // after reading has been reported.
        EXPECT_EQ(events_, c.events) << c.name;
        // No output may be left in out/, whatever the refusal.
        EXPECT_TRUE(entries(out).empty()) << c.name;
    }
    // Nor may the default save folder have been created.
    EXPECT_FALSE(fs::exists(root_ / "saved"));
}

TEST_F(Export, SessionDiscardedMidExportFailsAndLeavesNothing) {
    // Discarded before its image is read.
    on_progress_ = [this](const std::string&) { session_store::discard_session(*state_, session_.id); };
    auto early = export_media(*state_, request(), hooks_);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().display(), "sesión desconocida: " + session_.id);
    EXPECT_TRUE(entries(root_ / "out").empty());

    // Discarded after its image was read: the finished file is not kept.
    auto again = session_store::create_session(*state_, image_, Rect{0, 0, 120, 80});
    ASSERT_TRUE(again);
    session_ = *again;
    on_progress_ = [this](const std::string&) {
        // Clearing the map and also deleting session.json leaves the session in neither place, so
        // the disk fallback cannot find it either.
        std::unique_lock lock(state_->editor_sessions.lock);
        state_->editor_sessions.value.clear();
        fs::remove(fs::path(session_.dir) / "session.json");
    };
    auto late = export_media(*state_, request(), hooks_);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "sesión desconocida: " + session_.id);
    EXPECT_TRUE(entries(root_ / "out").empty());
}

// The name confirmed in the dialog (it ends in the extension) is kept and
// replaced; a name made here never replaces a file: the first free one of
// "<name>.<ext>", "<name>-2.<ext>", ... is taken and reserved.
TEST_F(Export, OutputPathRules) {
    ExportRequest r = request();
    struct Case {
        std::optional<std::string> file;
        std::string ext;
        fs::path want;
        bool made;
    };
    const fs::path d = root_ / "picked";
    fs::create_directories(d);
    // These files exist beforehand, and their contents must survive every case.
    for (const char* name : {"informe.png", "dornavel.jpg", "confirmed.png"}) std::ofstream(d / name) << "theirs";
    // The cases run in order and share state. Padding is trimmed, and an extension matching in any
    // letter case is kept. An existing confirmed file is returned without reserving. A different
    // extension gets .jpg appended. A dotfile or a dotted folder name is not an extension. informe
    // becomes -2 and then -3, because -2 was just reserved. An undecodable or empty name falls
    // back to the default name, which gets -2 once the plain name is taken.
    const std::vector<Case> cases = {
        {"  " + (d / "shot.PNG").string() + "\t", "png", d / "shot.PNG", false},
        {(d / "confirmed.png").string(), "png", d / "confirmed.png", false},
        {(d / "shot.jpeg").string(), "jpg", d / "shot.jpeg.jpg", true},
        {(d / ".hidden").string(), "png", d / ".hidden.png", true},
        {(d / "a.b" / "noext").string(), "jpg", d / "a.b" / "noext.jpg", true},
        {(d / "informe").string(), "png", d / "informe-2.png", true},
        {(d / "informe").string(), "png", d / "informe-3.png", true},
        {(d / "\xff\xfe.png").string(), "png", d / "dornavel.png", true},
        {d.string() + "/", "png", d / "dornavel-2.png", true},
        {(d / "\xff.jpg").string(), "jpg", d / "dornavel-2.jpg", true},
    };
    for (const Case& c : cases) {
        r.file = c.file;
        // reserved reports that the function created the file to claim the name; a confirmed path
        // is returned without creating anything.
        auto p = export_output_path(r, c.ext, root_ / "saved");
        ASSERT_TRUE(p) << *c.file;
        EXPECT_EQ(p->path, c.want);
        EXPECT_EQ(p->reserved, c.made) << *c.file;
        // Only reserved paths exist afterwards, apart from confirmed.png, which was already there.
        EXPECT_EQ(fs::exists(c.want), c.made || c.want.filename() == "confirmed.png") << c.want;
        // The parent folder exists in every case, including the new a.b folder.
        EXPECT_TRUE(fs::is_directory(c.want.parent_path()));
    }
    // Nothing here overwrites: the pre-existing files still hold their text.
    for (const char* name : {"informe.png", "dornavel.jpg", "confirmed.png"})
        EXPECT_EQ(read_file(d / name), "theirs") << name;

    // Blank file and blank destination fall back to the save folder.
    r.file = "   ";
    r.destination = " ";
    auto p = export_output_path(r, "png", root_ / "saved");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path.parent_path(), root_ / "saved");
    EXPECT_TRUE(p->reserved);
    // The fallback name starts with the default prefix followed by a dash.
    EXPECT_EQ(p->path.filename().string().rfind("dornavel-", 0), 0u);
}
