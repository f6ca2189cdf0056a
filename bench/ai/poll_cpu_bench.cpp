// Ten AI tasks following their jobs at once while the service keeps them
// "processing": the CPU this process spends on the polling, as a share of
// one core, in medians of ten 2-second windows. Reference in the same run:
// ten plain libcurl loops doing the same status query every 2 seconds
// (a new handle per query, the JSON parsed). The fake service runs in a
// process of its own, so its work is not counted.
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ai_tasks/job.hpp"
#include "ai_tasks/store.hpp"
#include "bench_app.hpp"
#include "core/quit.hpp"
#include "fake_process.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Ten windows of 2 s mean each side is sampled for about 20 s, after a 3 s start.
constexpr int kTasks = 10;
constexpr int kWindows = 10;
constexpr auto kWindow = 2s;

// RUSAGE_SELF sums the user and system time of every thread in this process but excludes child
// processes, which is why the fake runs as a child.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

struct Window {
    // 100 means one core was fully busy for the whole window; several busy threads can push it
    // above 100.
    double share;  // % of one core
    Clock::time_point from, to;
};

// Samples the process's CPU over consecutive windows.
std::vector<Window> sample() {
    std::vector<Window> out;
    // Each window measures its own wall time instead of assuming kWindow, since the sleep can
    // overrun. For example, 0.01 s of CPU over 2.0 s gives 0.5.
    for (int i = 0; i < kWindows; ++i) {
        auto t0 = Clock::now();
        double c0 = cpu_seconds();
        std::this_thread::sleep_for(kWindow);
        auto t1 = Clock::now();
        double c1 = cpu_seconds();
        out.push_back({100.0 * (c1 - c0) / std::chrono::duration<double>(t1 - t0).count(), t0, t1});
    }
    return out;
}

// The median over the windows' shares.
double median_share(const std::vector<Window>& w) {
    std::vector<double> v;
    for (auto& x : w) v.push_back(x.share);
    return ai_bench::median(v);
}

// Status queries the fake received inside the windows, per second.
double polls_per_second(const json& requests, const std::vector<Window>& w) {
    // The fake's received_ns values are compared directly with these nanosecond counts taken from
    // the steady clock.
    auto ns = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    // The span runs from the first window's start to the last window's end; only job_status
    // requests inside [from, to) are counted.
    long from = ns(w.front().from), to = ns(w.back().to), n = 0;
    for (auto& r : requests)
        if (r["route"] == "job_status" && r["received_ns"].get<long>() >= from && r["received_ns"].get<long>() < to) ++n;
    // For example, 96 queries over 20 s gives 4.8 per second. Ten loops that each wait 2 s plus
    // their query time land a little under 5.
    return double(n) / (double(to - from) / 1e9);
}

// The same token and user the fake is configured to expect. The caller frees the list with
// curl_slist_free_all.
curl_slist* identity_headers() {
    curl_slist* h = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + ai_bench::kToken).c_str());
    return curl_slist_append(h, (std::string("X-Client-Id: ") + ai_bench::kUser).c_str());
}

// A job the service keeps running, created as the application would.
std::string create_job(const std::string& base, int n) {
    // The file part is just the three bytes "png". Only transport failure is checked; at() throws
    // when the reply has no job_id.
    CURL* curl = curl_easy_init();
    curl_slist* headers = identity_headers();
    curl_mime* mime = curl_mime_init(curl);
    auto text = [&](const char* name, const std::string& value) {
        curl_mimepart* p = curl_mime_addpart(mime);
        curl_mime_name(p, name);
        curl_mime_data(p, value.c_str(), CURL_ZERO_TERMINATED);
    };
    text("output_ratio", "auto");
    text("output_language", "zh-CN");
    // n makes each request_id differ, so each call creates a separate job.
    text("request_id", "bench-" + std::to_string(n) + "-1");
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_name(file, "file");
    curl_mime_data(file, "png", 3);
    curl_mime_filename(file, "ai-input.png");
    curl_mime_type(file, "image/png");
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, (base + "/v1/jobs").c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ai_bench::append_to);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(curl);
    // The mime and header list are freed only after the transfer, before the handle itself.
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error("creating a job failed");
    return json::parse(body).at("job_id").get<std::string>();
}

// The reference: a status query every 2 s with libcurl, until stopped.
void plain_poll(const std::string& url, std::mutex& m, std::condition_variable& cv, const bool& stop) {
    // The loop waits first and queries after, so the first query comes 2 s after start. wait_for
    // returns true as soon as stop is set, ending the loop without a last query.
    for (;;) {
        {
            std::unique_lock l(m);
            if (cv.wait_for(l, 2s, [&] { return stop; })) return;
        }
        // A new easy handle per query, so each query sets up its own connection, as the reference
        // is meant to.
        CURL* curl = curl_easy_init();
        curl_slist* headers = identity_headers();
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ai_bench::append_to);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) == CURLE_OK) {
            // Parsing with exceptions off yields a discarded value on bad JSON; that is reported
            // and the loop goes on.
            const json doc = json::parse(body, nullptr, false);
            if (doc.is_discarded()) std::fprintf(stderr, "unreadable status reply\n");
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
}

}  // namespace

int main() {
    // curl_global_init runs before any thread touches libcurl.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ai_bench::BenchApp bench("bench-ai-poll");
    // The fake is declared after bench, so it is stopped before bench's destructor removes the
    // folder.
    ai_bench::FakeProcess fake(QM_FAKE_AI_PROGRAM);
    // never_ends keeps every job processing, so polling never stops on its own, for either side.
    fake.configure({{"identity", {{"token", ai_bench::kToken}, {"user", ai_bench::kUser}}},
                    {"plan", {{"never_ends", true}}}});
    ::setenv("QUILMARK_AI_SERVICE_URL", fake.base_url().c_str(), 1);

    std::vector<std::string> jobs;
    // The jobs are created directly, so the tasks below resume existing remote jobs rather than
    // uploading.
    for (int i = 0; i < kTasks; ++i) jobs.push_back(create_job(fake.base_url(), i));

    // Reference first: the quit signal that ends our runs stays raised.
    std::vector<Window> plain;
    {
        std::mutex m;
        std::condition_variable cv;
        bool stop = false;
        std::vector<std::thread> loops;
        for (auto& id : jobs)
            loops.emplace_back(plain_poll, fake.base_url() + "/v1/jobs/" + id, std::ref(m), std::ref(cv),
                               std::cref(stop));
        // The 3 s wait lets every loop make its first query before sampling starts.
        std::this_thread::sleep_for(3s);
        plain = sample();
        {
            // stop is set under the mutex, so a loop between its predicate check and its wait
            // cannot miss the notify.
            std::lock_guard l(m);
            stop = true;
        }
        cv.notify_all();
        for (auto& t : loops) t.join();
    }

    // Ours: ten processing tasks resuming their remote jobs.
    std::vector<quilmark::ai_tasks::AiTask> tasks;
    // The tasks are shaped as stored processing tasks, each pointing at one of the jobs created
    // above.
    for (int i = 0; i < kTasks; ++i) {
        quilmark::ai_tasks::AiTask t;
        t.id = "bench-task-" + std::to_string(i);
        t.owner_id = ai_bench::kUser;
        t.status = quilmark::ai_tasks::kProcessing;
        t.created_at = t.updated_at = "2026-12-16T09:00:00.000Z";
        t.original_path = (bench.root / "original.png").string();
        t.original_paths = {t.original_path};
        t.output_language = "zh-CN";
        t.remote_job_id = jobs[size_t(i)];
        t.recoverable = true;
        tasks.push_back(std::move(t));
    }
    {
        // The list is saved while holding the application state's ai_tasks_lock.
        std::lock_guard l(bench.state().ai_tasks_lock);
        if (!quilmark::ai_tasks::save_tasks(*bench.app, tasks)) {
            std::fprintf(stderr, "cannot save the task list\n");
            return 1;
        }
    }
    std::vector<std::thread> runs;
    std::atomic<int> ended_early{0};
    for (auto& t : tasks)
        runs.emplace_back([&, id = t.id] {
            auto failure = quilmark::ai_tasks::process_job(*bench.app, id, quilmark::ai_tasks::JobMode::Resume);
            // A run that returns before quit was requested stopped following its job; ended_early
            // then fails the verdict.
            if (!quilmark::quit::requested()) {
                ended_early++;
                std::fprintf(stderr, "task %s ended: %s\n", id.c_str(), failure ? failure->c_str() : "done");
            }
        });
    std::this_thread::sleep_for(3s);
    std::vector<Window> ours = sample();
    // Raising quit makes every process_job return; the join waits for all of them.
    quilmark::quit::request();
    for (auto& t : runs) t.join();

    // One request log covers both phases; the windows' times tell them apart.
    const json received = fake.requests();
    const double a = median_share(ours), b = median_share(plain);
    std::printf("AI polling, %d tasks waiting on \"processing\" jobs (median of %d windows of %lld s)\n", kTasks, kWindows,
                static_cast<long long>(kWindow.count()));
    // The ratio is printed only when b > 0, which avoids a division by zero. The verdict needs
    // both under 1 % of a core and no run ending early.
    std::printf("  process_job: %.3f %% of one core (%.1f queries/s); plain libcurl loop: %.3f %% (%.1f queries/s); "
                "ratio %.2fx (goal < 1 %%: %s)%s\n",
                a, polls_per_second(received, ours), b, polls_per_second(received, plain), b > 0 ? a / b : 0.0,
                ai_bench::verdict(a < 1.0 && ended_early == 0), ended_early ? " [some runs ended early]" : "");
    curl_global_cleanup();
    return 0;
}
