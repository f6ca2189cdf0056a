// Which request a job starts with, the form it sends, and the size of the
// uploaded images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ai_tasks/job_request.hpp"
#include "ai_tasks/task_files.hpp"
#include "encode/decode.hpp"
#include "encode/png.hpp"

namespace quilmark::ai_tasks {
namespace {

// A task with id t1 whose remote job id, pending-regeneration flag and multi-image flag are set as
// given.
AiTask task(std::optional<std::string> remote, bool pending, bool multi) {
    AiTask t;
    t.id = "t1";
    t.remote_job_id = std::move(remote);
    t.pending_regeneration = pending;
    t.multi_image = multi;
    return t;
}

// A task without a remote job id is created anew in every mode. With a remote job id, Regenerate
// or a pending regeneration retries it, even in Create or Resume mode; Resume with nothing pending
// polls it, and Create with nothing pending submits a new job. Multi-image tasks use
// /v1/multi-jobs to create and retry but the ordinary /v1/jobs path to poll.
TEST(JobRequest, PlanByModeAndTask) {
    using K = RequestKind;
    const struct {
        AiTask task;
        JobMode mode;
        RequestPlan plan;
    } cases[] = {
        {task({}, false, false), JobMode::Create, {K::Create, "POST", "/v1/jobs"}},
        {task("r9", false, false), JobMode::Create, {K::Create, "POST", "/v1/jobs"}},
        {task({}, false, false), JobMode::Regenerate, {K::Create, "POST", "/v1/jobs"}},
        {task({}, false, false), JobMode::Resume, {K::Create, "POST", "/v1/jobs"}},
        {task("r9", false, false), JobMode::Regenerate, {K::Regenerate, "POST", "/v1/jobs/r9/retry"}},
        {task("r9", true, false), JobMode::Resume, {K::Regenerate, "POST", "/v1/jobs/r9/retry"}},
        {task("r9", true, false), JobMode::Create, {K::Regenerate, "POST", "/v1/jobs/r9/retry"}},
        {task("r9", false, false), JobMode::Resume, {K::Resume, "GET", "/v1/jobs/r9"}},
        {task({}, false, true), JobMode::Create, {K::Create, "POST", "/v1/multi-jobs"}},
        {task("r9", false, true), JobMode::Regenerate, {K::Regenerate, "POST", "/v1/multi-jobs/r9/retry"}},
        {task("r9", false, true), JobMode::Resume, {K::Resume, "GET", "/v1/jobs/r9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plan_request(c.task, c.mode), c.plan) << c.plan.path << " mode " << int(c.mode);
        // Only the create paths carry a prompt profile, judged from the path alone.
        EXPECT_EQ(sends_prompt_profile(c.plan.path), c.plan.kind == K::Create) << c.plan.path;
    }
    // Only the leading /v1/jobs is rewritten; the same text later in the path stays.
    EXPECT_EQ(multi_job_path("/v1/jobs/v1/jobs"), "/v1/multi-jobs/v1/jobs");
}

std::vector<std::string> names(const std::vector<api::FormPart>& form) {
    std::vector<std::string> out;
    for (const auto& p : form) out.push_back(p.name);
    return out;
}

TEST(JobRequest, FormPartsInOrder) {
    AiTask t = task({}, false, false);
    // Attempt 3 gives request_id "t1-3": the task id and the attempt joined by a dash.
    t.attempt = 3;
    t.output_ratio = "3:4";
    // The last argument says whether a prompt_profile part is sent; when sent, that part comes
    // last in the form.
    auto single = job_form(t, "es", {"png"}, true);
    EXPECT_EQ(names(single), (std::vector<std::string>{"output_ratio", "output_language", "request_id", "file", "prompt_profile"}));
    EXPECT_EQ(single[0].data, "3:4");
    EXPECT_EQ(single[1].data, "es");  // from the settings when the task has none
    EXPECT_EQ(single[2].data, "t1-3");
    EXPECT_EQ(single[3].file_name, "ai-input.png");
    EXPECT_EQ(single[3].content_type, "image/png");
    EXPECT_FALSE(single[0].file_name);
    // With the profile left as task() built it, the single-image default is sent.
    EXPECT_EQ(single[4].data, "single_minimal_v1");

    t.multi_image = true;
    t.output_language = "en";
    // Each image becomes its own "files" part in the order given, and a language set on the task
    // wins over the settings.
    auto multi = job_form(t, "es", {"a", "b", "c"}, true);
    EXPECT_EQ(names(multi),
              (std::vector<std::string>{"output_ratio", "output_language", "request_id", "files", "files", "files", "prompt_profile"}));
    EXPECT_EQ(multi[1].data, "en");
    EXPECT_EQ(multi[3].data + multi[4].data + multi[5].data, "abc");
    EXPECT_EQ(multi.back().data, "multi_minimal_v1");
    EXPECT_EQ(names(job_form(t, "es", {"a"}, false)).back(), "files");  // a regeneration names no style

    t.multi_image = false;
    t.prompt_profile = "style_x";
    EXPECT_EQ(job_form(t, "es", {"a"}, true).back().data, "style_x");
    // A layer task adds task_kind before the file and uses the layer profile in place of the
    // task's own style_x.
    t.layer_decomposition = true;
    auto layers = job_form(t, "es", {"a"}, true);
    EXPECT_EQ(names(layers),
              (std::vector<std::string>{"output_ratio", "output_language", "request_id", "task_kind", "file", "prompt_profile"}));
    EXPECT_EQ(layers[3].data, "layer_decomposition");
    EXPECT_EQ(layers.back().data, "single_layers_v1");
}

// One formula scales up and down alike. 4000x3000 scales by 0.48 to 1920x1440, and 2000x1999 by
// 0.96 to 1920x1919. 3841x1 would shrink below one pixel, yet it keeps 1.
TEST(JobRequest, InputLongerSideIs1920) {
    const struct {
        uint32_t w, h, tw, th;
    } cases[] = {
        {1000, 500, 1920, 960}, {4000, 3000, 1920, 1440}, {1920, 10, 1920, 10}, {3841, 1, 1920, 1},
        {10, 1920, 10, 1920},   {1, 1, 1920, 1920},       {3, 2, 1920, 1280},   {2000, 1999, 1920, 1919},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(input_size(c.w, c.h), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
    }
}

// An original that already has the upload's shape goes as its own bytes;
// anything else is decoded, scaled and encoded again, with the same pixels
// where no scaling is needed.
TEST(JobRequest, PreparedInputKeepsReadyFilesAndReencodesTheRest) {
    namespace fs = std::filesystem;
    // The process id keeps parallel test processes out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("qm-input-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto picture = [](uint32_t w, uint32_t h) {
        RgbaImage im{w, h};
        // A varied, repeatable pattern, so the pixels are not uniform.
        for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = uint8_t(i * 7 + i / 4096);
        return im;
    };
    auto bytes_of = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // ready already has a 1920 longer side; small must be doubled to 1920x300.
    const RgbaImage ready = picture(1920, 300), small = picture(960, 150);
    ASSERT_TRUE(encode::png::write_png_file(dir / "ready.png", ready, 1920, 300, true));
    ASSERT_TRUE(encode::png::write_png_file(dir / "small.png", small, 960, 150, true));

    auto sent = prepare_input_image((dir / "ready.png").string());
    ASSERT_TRUE(sent) << sent.error().display();
    // Byte equality shows the file was sent untouched, not encoded again.
    EXPECT_EQ(*sent, bytes_of(dir / "ready.png"));

    auto scaled = prepare_input_image((dir / "small.png").string());
    ASSERT_TRUE(scaled) << scaled.error().display();
    // Decoded back, the upload has the doubled size.
    auto image = encode::decode_image(std::span(reinterpret_cast<const uint8_t*>(scaled->data()), scaled->size()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1920u);
    EXPECT_EQ(image->height, 300u);

    auto missing = prepare_input_image((dir / "missing.png").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "无法准备 AI 输入图片");
    // An original that became a link is not read, whatever it points at.
    fs::create_symlink(dir / "ready.png", dir / "linked.png");
    // The link's target is the ready file that was accepted above, yet the link is refused.
    auto linked = prepare_input_image((dir / "linked.png").string());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().display(), kDamagedTask);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quilmark::ai_tasks
