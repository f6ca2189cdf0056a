// The task list as the settings page asks for it (the file read, parsed into
// tasks and written back as the compact answer), with the file at its full
// size: 100 finished tasks and a few processing ones, some with layers.
// Reference, in the same run: reading the same file and parsing it once
// with nlohmann::json.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ai_tasks/store.hpp"
#include "app_config/app_config.hpp"
#include "bench_util.hpp"
#include "shell/shell.hpp"

namespace {

using quilmark::ai_tasks::AiLayer;
using quilmark::ai_tasks::AiTask;
using quilmark::ai_tasks::LayerBox;

// Builds an id shaped as five hex groups (8-4-4-4-12) by fixed arithmetic on n, so the same n
// always gives the same text and the benchmark's file is identical from run to run. The third and
// fourth groups always begin with the digits written in the format.
std::string uuid_like(unsigned n) {
    char out[40];
    std::snprintf(out, sizeof out, "%08x-%04x-4%03x-a%03x-%012x", n * 2654435761u, n & 0xffff, n & 0xfff,
                  (n * 7) & 0xfff, n * 40503u);
    return out;
}

// Derives a timestamp from a minute count: the day is 1 + minute / 1440 mod 28, then the hour and
// minute, with seconds and milliseconds also derived from the minute so they vary. For example,
// minute 20000 gives day 14, 21:20:20.000.
std::string stamp(unsigned minute) {
    char out[40];
    std::snprintf(out, sizeof out, "2026-12-%02uT%02u:%02u:%02u.%03uZ", 1 + minute / 1440 % 28, minute / 60 % 24,
                  minute % 60, (minute * 7) % 60, (minute * 37) % 1000);
    return out;
}

// Tasks come newest first: created_at steps back 37 minutes per index and updated_at is 2 minutes
// later. Of the 106 tasks, 6 are processing, 12 failed and 88 completed; 3 of the completed ones
// have layers.
std::vector<AiTask> realistic_tasks(const std::string& ai_dir) {
    const std::string owner = uuid_like(424242);
    const std::string pictures = "/home/ana/Pictures/Quilmark";
    std::vector<AiTask> tasks;
    for (unsigned i = 0; i < 106; ++i) {
        AiTask t;
        t.id = uuid_like(i + 1);
        t.owner_id = owner;
        t.created_at = stamp(20000 - i * 37);
        t.updated_at = stamp(20000 - i * 37 + 2);
        t.original_path = ai_dir + "/originals/" + t.id + "-1.png";
        // Every ninth task, from i = 4 (4, 13, ..., 103), holds three more originals, numbered -2
        // to -4, which makes 12 multi-image tasks.
        t.multi_image = i % 9 == 4;
        t.original_paths = {t.original_path};
        if (t.multi_image)
            for (int k = 2; k <= 4; ++k) t.original_paths.push_back(ai_dir + "/originals/" + t.id + "-" + std::to_string(k) + ".png");
        const char* ratios[] = {"auto", "16:9", "1:1", "4:3", "9:16"};
        t.output_ratio = ratios[i % 5];
        // Only every third task (i % 3 == 0) has a prompt profile, and only every fourth has "en"
        // as its language.
        t.prompt_profile = i % 3 ? "" : "single_minimal_v1";
        t.output_language = i % 4 ? "zh-CN" : "en";
        t.attempt = 1 + i % 3;
        t.layer_decomposition = i % 20 == 7;
        // This branch is tested first, so i = 3 stays processing even though 3 % 8 == 3.
        if (i < 6) {
            // The newest ones are still running.
            t.status = quilmark::ai_tasks::kProcessing;
            t.recoverable = true;
            // Odd indices among the first six (1, 3, 5) already have a remote job; the even ones
            // have none yet.
            if (i % 2) t.remote_job_id = "job_" + uuid_like(9000 + i);
        } else if (i % 8 == 3) {
            t.status = quilmark::ai_tasks::kFailed;
            t.error = i % 16 == 3 ? "AI 整理等待超时，请稍后重试" : "今日免费额度和永久额度已用完，请购买额度或明天再试（HTTP 402）";
            t.remote_job_id = "job_" + uuid_like(9000 + i);
            t.recoverable = i % 16 == 3;
        } else {
            t.status = quilmark::ai_tasks::kCompleted;
            t.remote_job_id = "job_" + uuid_like(9000 + i);
            // Layer decomposition is set for i = 7, 27, 47, 67, 87, but 27 and 67 take the failed
            // branch, so only tasks 7, 47 and 87 get their five layers.
            if (t.layer_decomposition) {
                const char* names[] = {"背景", "窗口", "按钮", "文字说明", "图标"};
                for (uint32_t z = 0; z < 5; ++z) {
                    AiLayer l;
                    l.index = z;
                    l.z_index = z;
                    l.name = names[z];
                    l.description = std::string("第 ") + std::to_string(z) + " 层：界面元素，含半透明阴影和圆角边框";
                    l.width = 1920;
                    l.height = 1080;
                    // The boxes shrink as z grows. For z = 2 this gives {80, 60, 1760, 960} and
                    // {40, 54, 918, 890}.
                    l.bounding_box = LayerBox{{z * 40, z * 30, 1920 - z * 80, 1080 - z * 60}, {z * 20, z * 27, 1000 - z * 41, 1000 - z * 55}};
                    // Each task and attempt gets its own folder with a unique id; inside it, the
                    // file is named by the layer's z.
                    l.path = ai_dir + "/layers/" + t.id + "-" + std::to_string(t.attempt) + "-" + uuid_like(7000 + i * 8 + z) + "/" +
                             std::to_string(z) + ".png";
                    t.layers.push_back(std::move(l));
                }
                // A layered task's result is its first layer's file.
                t.result_path = t.layers.front().path;
            } else {
                // to_string(100000 + i * 13).substr(1) drops the leading 1 to give five
                // zero-padded digits. For example, i = 10 gives 100130, then "00130", and the name
                // carries "000130".
                t.result_path = pictures + "/Quilmark-AI-20261216-0" + std::to_string(100000 + i * 13).substr(1) + "-" +
                                uuid_like(5000 + i) + ".png";
            }
        }
        tasks.push_back(std::move(t));
    }
    return tasks;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main() {
    // The XDG variables are set before the App is built, so anything the App resolves from them
    // afterwards points into this fresh root.
    auto root = ai_bench::private_data_home("bench-ai-list");
    quilmark::shell::App app(quilmark::app_config::generate_context());
    auto dir = quilmark::ai_tasks::ai_dir(app);
    auto file = quilmark::ai_tasks::tasks_path(app);
    // Both lookups can come back empty; without the folder and the file there is nothing to time.
    if (!dir || !file) {
        std::fprintf(stderr, "no AI folder\n");
        return 1;
    }
    auto tasks = realistic_tasks(dir->string());
    {
        std::ofstream out(*file, std::ios::binary);
        out << quilmark::ai_tasks::write_tasks_file(tasks);
    }
    const auto size = std::filesystem::file_size(*file);

    // Each round times a batch of calls (one call takes well under a
    // millisecond); the two sides alternate so both meet the same load.
    constexpr int kRounds = 21, kBatch = 20;
    std::vector<double> ours, ref;
    size_t answer_size = 0, parsed = 0;
    // In each round our side runs first and the reference second. Both record the time of one call
    // as batch time / kBatch.
    for (int r = 0; r < kRounds; ++r) {
        ours.push_back(ai_bench::ms_of([&] {
                           for (int k = 0; k < kBatch; ++k) {
                               // load_tasks locates and reads the file on every call, so the whole
                               // request path is timed. answer_size keeps the result in use and is
                               // reported.
                               auto loaded = quilmark::ai_tasks::load_tasks(app);
                               if (!loaded) std::abort();
                               answer_size = quilmark::ai_tasks::write_tasks_json(*loaded).size();
                           }
                       }) /
                       kBatch);
        ref.push_back(ai_bench::ms_of([&] {
                          // The reference also reads the file on every call, so both sides pay for
                          // the disk read. parsed is the number of items in the top-level value.
                          for (int k = 0; k < kBatch; ++k) parsed = nlohmann::json::parse(read_file(*file)).size();
                      }) /
                      kBatch);
    }
    // The figures are medians of the 21 per-call times. A ratio above 1 means our path is slower
    // than a plain parse; the goal allows up to 1.5.
    const double a = ai_bench::median(ours), b = ai_bench::median(ref), ratio = a / b;
    std::printf("list_ai_tasks, %zu tasks (%zu with layers), file %.1f KiB, answer %.1f KiB (median of %d rounds)\n",
                tasks.size(), static_cast<size_t>(std::count_if(tasks.begin(), tasks.end(), [](auto& t) { return !t.layers.empty(); })),
                double(size) / 1024, double(answer_size) / 1024, kRounds);
    std::printf("  load_tasks + write_tasks_json: %.3f ms; nlohmann::json parse of the file (%zu items): %.3f ms; "
                "ratio %.2fx (goal <= 1.5x: %s)\n",
                a, parsed, b, ratio, ai_bench::verdict(ratio <= 1.5));
    // Where the time goes: finding the file, the strict reading of the text
    // and the compact answer, each alone.
    const std::string text = read_file(*file);
    std::vector<double> locating, reading, writing;
    for (int r = 0; r < kRounds; ++r) {
        locating.push_back(ai_bench::ms_of([&] {
                               for (int k = 0; k < kBatch; ++k)
                                   if (!quilmark::ai_tasks::tasks_path(app)) std::abort();
                           }) /
                           kBatch);
        reading.push_back(ai_bench::ms_of([&] {
                              for (int k = 0; k < kBatch; ++k)
                                  if (!quilmark::ai_tasks::parse_tasks(text)) std::abort();
                          }) /
                          kBatch);
        // The in-memory tasks are written here, not freshly loaded ones, so no reading is counted.
        writing.push_back(ai_bench::ms_of([&] {
                              for (int k = 0; k < kBatch; ++k) answer_size = quilmark::ai_tasks::write_tasks_json(tasks).size();
                          }) /
                          kBatch);
    }
    std::printf("  of which tasks_path %.3f ms, parse_tasks %.3f ms, write_tasks_json %.3f ms\n",
                ai_bench::median(locating), ai_bench::median(reading), ai_bench::median(writing));
    // Removes the temporary root, including the task file written into it.
    std::filesystem::remove_all(root);
    return 0;
}
