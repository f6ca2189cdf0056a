// The generated-case driver for a parser fuzz target, for builds without
// libFuzzer: every file of the target's corpus (seeds and the inputs that once
// found a fault, kept as regression fixtures), then mutations of them
// (bit flips, interesting bytes, cuts, repeats, splices, dictionary tokens)
// from a fixed seed, for a fixed number of cases or a time budget, whichever
// ends first. An input that makes the program die under a sanitizer, that
// asks for an allocation beyond the limit or that runs past the per-input
// limit is written to fuzz-<target>-crash in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "fuzz_target.hpp"

extern "C" {
// Present in sanitized builds only.
void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
}

namespace fs = std::filesystem;

namespace {

// The input being run, for the death report.
const uint8_t* g_data = nullptr;
size_t g_size = 0;
std::atomic<bool> g_running{false};
std::atomic<int64_t> g_started_ms{0};
constexpr size_t kMallocLimit = size_t(600) << 20;  // decoded pictures stay below 512 MiB
constexpr int64_t kInputLimitMs = 60000;
#ifndef QUILMARK_FUZZ_DRIVER_SECONDS
#define QUILMARK_FUZZ_DRIVER_SECONDS 25
#endif

fs::path crash_file() {
    const char* build = std::getenv("QUILMARK_BUILD_DIR");
    return fs::path(build ? build : ".") / ("fuzz-" + std::string(fuzz::kTargetName) + "-crash");
}

void save_input() {
    if (!g_data) return;
    const fs::path path = crash_file();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(g_data, 1, g_size, f);
        std::fclose(f);
        std::fprintf(stderr, "fuzz: the input is kept in %s (%zu bytes)\n", path.c_str(), g_size);
    }
}

void malloc_hook(const volatile void*, size_t size) {
    if (size > kMallocLimit && g_running.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "fuzz: an allocation of %zu bytes, beyond the %zu byte limit\n", size, kMallocLimit);
        save_input();
        std::abort();
    }
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<std::vector<uint8_t>> read_corpus(const fs::path& dir) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string text = s.str();
        out.emplace_back(text.begin(), text.end());
    }
    return out;
}

class Mutator {
public:
    Mutator(std::vector<std::vector<uint8_t>> seeds, std::vector<std::string> dict)
        : seeds_(std::move(seeds)), dict_(std::move(dict)) {
        if (seeds_.empty()) seeds_.push_back({});
    }

    std::vector<uint8_t> next() {
        std::vector<uint8_t> v = seeds_[pick(seeds_.size())];
        const size_t rounds = 1 + pick(6);
        for (size_t r = 0; r < rounds; ++r) mutate(v);
        if (v.size() > (1u << 20)) v.resize(1u << 20);
        return v;
    }

private:
    size_t pick(size_t n) { return n ? size_t(rng_() % n) : 0; }

    void mutate(std::vector<uint8_t>& v) {
        static const uint8_t interesting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, '"', '\\', '/', '.', '%', '0', '9'};
        switch (pick(9)) {
            case 0:  // flip a bit
                if (!v.empty()) v[pick(v.size())] ^= uint8_t(1u << pick(8));
                break;
            case 1:  // an interesting byte
                if (!v.empty()) v[pick(v.size())] = interesting[pick(sizeof interesting)];
                break;
            case 2:  // cut the tail
                if (!v.empty()) v.resize(pick(v.size()));
                break;
            case 3: {  // remove a range
                if (v.empty()) break;
                size_t at = pick(v.size()), n = 1 + pick(std::min<size_t>(v.size() - at, 64));
                v.erase(v.begin() + long(at), v.begin() + long(at + n));
                break;
            }
            case 4: {  // repeat a range
                if (v.empty()) break;
                size_t at = pick(v.size()), n = 1 + pick(std::min<size_t>(v.size() - at, 64));
                std::vector<uint8_t> part(v.begin() + long(at), v.begin() + long(at + n));
                const size_t times = 1 + pick(pick(2) ? 4 : 2000);
                for (size_t t = 0; t < times; ++t) v.insert(v.begin() + long(at), part.begin(), part.end());
                break;
            }
            case 5: {  // a dictionary token
                if (dict_.empty()) break;
                const std::string& t = dict_[pick(dict_.size())];
                v.insert(v.begin() + long(pick(v.size() + 1)), t.begin(), t.end());
                break;
            }
            case 6: {  // splice another seed's tail
                const auto& other = seeds_[pick(seeds_.size())];
                if (other.empty()) break;
                size_t at = pick(v.size() + 1), from = pick(other.size());
                v.resize(at);
                v.insert(v.end(), other.begin() + long(from), other.end());
                break;
            }
            case 7: {  // random bytes
                size_t at = pick(v.size() + 1), n = 1 + pick(8);
                for (size_t i = 0; i < n; ++i) v.insert(v.begin() + long(at), uint8_t(rng_()));
                break;
            }
            default: {  // a 32-bit field set to an edge value (sizes, lengths, counts)
                if (v.size() < 4) break;
                static const uint32_t edges[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0xffff, 0x10000, 65500};
                const uint32_t e = edges[pick(sizeof edges / sizeof edges[0])];
                const size_t at = pick(v.size() - 3);
                for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(e >> (pick(2) ? 8 * i : 8 * (3 - i)));
                break;
            }
        }
    }

    std::vector<std::vector<uint8_t>> seeds_;
    std::vector<std::string> dict_;
    std::mt19937_64 rng_{0x5eed5eedULL};
};

void run_one(const std::vector<uint8_t>& input) {
    g_data = input.data();
    g_size = input.size();
    g_started_ms.store(now_ms());
    g_running.store(true);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    g_running.store(false);
}

}  // namespace

namespace fuzz {
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: %s\n", what);
    save_input();
    std::abort();
}
}  // namespace fuzz

TEST(ParserFuzz, CorpusAndGeneratedCases) {
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_input);
    if (__sanitizer_install_malloc_and_free_hooks)
        __sanitizer_install_malloc_and_free_hooks(malloc_hook, [](const volatile void*) {});
    // A watchdog: one input may not run past its limit.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        while (!done.load()) {
            if (g_running.load() && now_ms() - g_started_ms.load() > kInputLimitMs) {
                std::fprintf(stderr, "fuzz: one input ran past %lld ms\n", static_cast<long long>(kInputLimitMs));
                save_input();
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    const fs::path corpus = fs::path(QUILMARK_TEST_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / fuzz::kTargetName;
    auto seeds = read_corpus(corpus);
    ASSERT_FALSE(seeds.empty()) << "no corpus in " << corpus;
    for (const auto& s : seeds) run_one(s);

    // QUILMARK_FUZZ_CASES / QUILMARK_FUZZ_SECONDS widen a run by hand.
    const char* cases_env = std::getenv("QUILMARK_FUZZ_CASES");
    const char* seconds_env = std::getenv("QUILMARK_FUZZ_SECONDS");
    const size_t max_cases = cases_env ? std::strtoull(cases_env, nullptr, 10) : 200000;
    const int64_t budget_ms = (seconds_env ? std::strtoll(seconds_env, nullptr, 10) : QUILMARK_FUZZ_DRIVER_SECONDS) * 1000;
    Mutator mutator(seeds, fuzz::dictionary());
    const int64_t start = now_ms();
    size_t cases = 0;
    while (cases < max_cases && now_ms() - start < budget_ms) {
        run_one(mutator.next());
        ++cases;
    }
    done = true;
    watchdog.join();
    g_data = nullptr;
    std::printf("fuzz %s: %zu corpus files, %zu generated cases\n", fuzz::kTargetName, seeds.size(), cases);
}
