// A 1920x1080 region of a frozen capture with 10 marks, submitted as an AI
// task: from the submission's start (the steps of submit_ai_task: cut the
// region, burn the marks in, submit_capture, which stores the task and
// starts its worker, whose job prepares the image and posts it) until the
// fake service has received the whole upload. The floor, in the same run:
// encoding the marked image once with the project's PNG encoder (fast) and
// posting the same form with libcurl to the same fake.
#include <cstdio>
#include <mutex>
#include <thread>

#include "ai_tasks/lifecycle.hpp"
#include "ai_tasks/submission.hpp"
#include "ai_tasks/submit.hpp"
#include "auth/auth.hpp"
#include "bench_app.hpp"
#include "encode/png.hpp"
#include "fake_process.hpp"
#include "fakes/fake_ai.hpp"
#include "screenshot.hpp"

namespace {

using namespace std::chrono_literals;
using quilmark::encode::anotacion::Anotacion;
using quilmark::fakes::AiRoute;

// Each round makes one submission and one floor post.
constexpr int kRounds = 11;

// One mark of each kind, with box twice, placed diagonally by i. For i = 9, x1 0.5, y1 0.46, x2
// 0.7, y2 0.61. The text and step marks carry text, and the brush gets 12 points.
std::vector<Anotacion> ten_marks() {
    std::vector<Anotacion> list;
    const char* kinds[] = {"box", "ellipse", "line", "arrow", "brush", "highlight", "mosaic_box", "text", "step", "box"};
    for (int i = 0; i < 10; ++i) {
        Anotacion a;
        a.kind = kinds[i];
        const float f = float(i) / 10.0f;
        a.x1 = 0.05f + 0.5f * f;
        a.y1 = 0.1f + 0.4f * f;
        a.x2 = a.x1 + 0.2f;
        a.y2 = a.y1 + 0.15f;
        a.color = "#ef4444";
        if (a.kind == "text") a.text = "请把这里整理一下";
        if (a.kind == "step") a.text = "3";
        if (a.kind == "brush")
            for (int k = 0; k < 12; ++k) a.points.push_back({a.x1 + 0.02f * float(k), a.y1 + 0.01f * float(k % 3)});
        list.push_back(a);
    }
    return list;
}

// Copies width * 4 bytes per row (4 bytes per pixel), starting at (r.x, r.y + y) in screen; r must
// lie inside screen.
quilmark::RgbaImage crop(const quilmark::RgbaImage& screen, const quilmark::Rect& r) {
    quilmark::RgbaImage out(uint32_t(r.width), uint32_t(r.height));
    for (uint32_t y = 0; y < out.height; ++y)
        std::copy_n(screen.at(uint32_t(r.x), uint32_t(r.y) + y), size_t(out.width) * 4, out.at(0, y));
    return out;
}

// The same form the job posts, with libcurl.
void post_form(const std::string& base, const std::vector<uint8_t>& png, int round) {
    // The request_id "floor-<round>-1" differs each round. The reply is not checked here; arrival
    // is confirmed through fake.wait_for.
    CURL* curl = curl_easy_init();
    curl_slist* h = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + ai_bench::kToken).c_str());
    h = curl_slist_append(h, (std::string("X-Client-Id: ") + ai_bench::kUser).c_str());
    curl_mime* mime = curl_mime_init(curl);
    auto text = [&](const char* name, const std::string& value) {
        curl_mimepart* p = curl_mime_addpart(mime);
        curl_mime_name(p, name);
        curl_mime_data(p, value.c_str(), CURL_ZERO_TERMINATED);
    };
    text("output_ratio", "auto");
    text("output_language", "zh-CN");
    text("request_id", "floor-" + std::to_string(round) + "-1");
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_name(file, "file");
    curl_mime_data(file, reinterpret_cast<const char*>(png.data()), png.size());
    curl_mime_filename(file, "ai-input.png");
    curl_mime_type(file, "image/png");
    text("prompt_profile", "single_minimal_v1");
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, (base + "/v1/jobs").c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ai_bench::append_to);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_mime_free(mime);
    curl_slist_free_all(h);
    curl_easy_cleanup(curl);
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ai_bench::BenchApp bench("bench-ai-submit");
    // Here the fake runs inside this process; its received_at is subtracted from steady_clock
    // points below.
    quilmark::fakes::FakeAi fake;
    fake.expect_identity(ai_bench::kToken, ai_bench::kUser);
    quilmark::fakes::AiJobPlan plan;
    plan.polls = 0;  // completed at once: the worker ends right after
    fake.set_plan(plan);
    ::setenv("QUILMARK_AI_SERVICE_URL", fake.base_url().c_str(), 1);

    const quilmark::RgbaImage screen = bench_support::screenshot();
    const quilmark::Rect region{960, 540, 1920, 1080};
    const std::vector<Anotacion> marks = ten_marks();

    // The command's steps with the application's own work; the overlay's
    // side (the capture generation, closing the overlay) stands still.
    quilmark::shell::App& app = *bench.app;
    quilmark::ai_tasks::SubmissionSteps steps;
    // This succeeds because BenchApp stored a session; any error is handed back unchanged.
    steps.require_signed_in = [&app]() -> quilmark::Status {
        auto user = quilmark::auth::require_signed_in(app);
        if (!user) return user.take_error();
        return {};
    };
    // Always 1, matching the generation passed to submit_selection below.
    steps.current_generation = [] { return uint64_t(1); };
    steps.crop = [&screen](const quilmark::Rect& r) -> quilmark::Result<quilmark::RgbaImage> { return crop(screen, r); };
    steps.remember_region = [](const quilmark::Rect&) {};
    steps.burn_annotations = [](quilmark::RgbaImage& image, const std::vector<Anotacion>& list) {
        quilmark::encode::anotacion::render_annotations(image, list);
    };
    steps.submit = [&app](const quilmark::RgbaImage& image, bool layers) {
        return quilmark::ai_tasks::submit_capture(app, image, layers);
    };
    steps.end_capture = [](uint64_t) {};
    // The mutex handed to submit_selection on every round.
    std::mutex busy;

    // The marked image is made once, outside the loop, so the floor times only encoding and
    // posting, never cropping or burning.
    quilmark::RgbaImage marked = crop(screen, region);
    quilmark::encode::anotacion::render_annotations(marked, marks);

    std::vector<double> ours, answered, floor;
    size_t upload = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Ours.
        size_t before = fake.count(AiRoute::jobs);
        auto t0 = std::chrono::steady_clock::now();
        auto task = quilmark::ai_tasks::submit_selection(busy, steps, {region, marks, 1, false});
        // This measures only until submit_selection returns, not until the upload arrives.
        answered.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!task) {
            std::fprintf(stderr, "submission refused: %s\n", task.error().display().c_str());
            return 1;
        }
        if (!fake.wait_for(AiRoute::jobs, before + 1, 120s)) {
            std::fprintf(stderr, "the upload never arrived\n");
            return 1;
        }
        // The last recorded jobs request is this round's upload.
        auto received = fake.requests(AiRoute::jobs).back();
        ours.push_back(std::chrono::duration<double, std::milli>(received.received_at - t0).count());
        // The size of the uploaded file part, reported in KiB.
        if (auto* file = received.part("file")) upload = file->content.size();
        // The worker ends with the job; the next round starts with none.
        while (quilmark::ai_tasks::busy_workers() > 0) std::this_thread::sleep_for(5ms);

        // The floor.
        before = fake.count(AiRoute::jobs);
        t0 = std::chrono::steady_clock::now();
        auto png = quilmark::encode::png::encode_png(marked, true);
        if (!png) return 1;
        post_form(fake.base_url(), *png, round);
        if (!fake.wait_for(AiRoute::jobs, before + 1, 120s)) return 1;
        floor.push_back(
            std::chrono::duration<double, std::milli>(fake.requests(AiRoute::jobs).back().received_at - t0).count());
    }
    // Stops the workers after all rounds.
    quilmark::ai_tasks::stop_workers();

    // The ratio compares the medians of the full submission and the floor.
    const double a = ai_bench::median(ours), b = ai_bench::median(floor);
    std::printf("AI submission, 1920x1080 region with 10 marks, upload %.1f KiB (median of %d rounds)\n",
                double(upload) / 1024, kRounds);
    std::printf("  submit_selection -> upload received: %.1f ms; floor (encode_png fast + libcurl post): %.1f ms; "
                "ratio %.2fx\n",
                a, b, a / b);
    std::printf("  of which the submission answered after %.1f ms (the task stored, its worker started)\n",
                ai_bench::median(answered));
    curl_global_cleanup();
    return 0;
}
