// Reading a job reply with many members (a broken or hostile service): the
// strict reader with its repeated-member check, beside a plain
// nlohmann::json parse of the same text, at 10,000 to 60,000 members (a
// reply of 1 MiB, the cap, holds about 70,000). A reader linear in the reply
// keeps the same ratio at every size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_tasks/wire.hpp"
#include "bench_util.hpp"

namespace {

std::string reply_with(int members) {
    std::string out = R"({"job_id":"j1","status":"running")";
    for (int i = 0; i < members; ++i) out += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return out + "}";
}

}  // namespace

int main() {
    constexpr int kRounds = 9;
    std::printf("read_api_job of a reply with n members (median of %d rounds)\n", kRounds);
    double first_ratio = 0;
    bool linear = true;
    for (int n : {10000, 20000, 40000, 60000}) {
        const std::string text = reply_with(n);
        std::vector<double> ours, ref;
        for (int r = 0; r < kRounds; ++r) {
            ours.push_back(ai_bench::ms_of([&] {
                if (!quilmark::ai_tasks::read_api_job(text)) std::abort();
            }));
            ref.push_back(ai_bench::ms_of([&] {
                if (nlohmann::json::parse(text).size() != size_t(n) + 2) std::abort();
            }));
        }
        const double a = ai_bench::median(ours), b = ai_bench::median(ref), ratio = a / b;
        if (first_ratio == 0) first_ratio = ratio;
        linear = linear && ratio <= 2 * first_ratio;
        std::printf("  n=%6d (%4zu KiB): read_api_job %.2f ms; nlohmann::json parse %.2f ms; ratio %.2fx\n", n,
                    text.size() / 1024, a, b, ratio);
    }
    std::printf("  the ratio stays within 2x of the smallest size's (linear in the reply): %s\n",
                ai_bench::verdict(linear));
    return 0;
}
