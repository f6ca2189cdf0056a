// Reading a job reply with many members (a broken or hostile service): the
// strict reader with its repeated-member check, beside a plain
// nlohmann::json parse of the same text, at 10,000 to 60,000 members (a
// reply of 1 MiB, the cap, holds about 70,000). A reader linear in the reply
// keeps the same ratio at every size.
//
// Then 1 MiB of many small containers, the shape that costs a parser most
// per byte: a bare array of empty objects and a job whose layers are empty
// objects through the job reply reader, and an array of empty annotations
// through the request reader, each beside a plain parse of the same text.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_tasks/wire.hpp"
#include "bench_util.hpp"
#include "encode/anotacion.hpp"

namespace {

std::string reply_with(int members) {
    std::string out = R"({"job_id":"j1","status":"running")";
    for (int i = 0; i < members; ++i) out += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return out + "}";
}

// `head`, then "{}" joined by commas up to about 1 MiB, then `tail`.
std::string mib_of_empty_objects(const std::string& head, const std::string& tail) {
    std::string out = head + "{}";
    while (out.size() + tail.size() < (1u << 20) - 3) out += ",{}";
    return out + tail;
}

bool many_members_stay_linear(int rounds) {
    std::printf("read_api_job of a reply with n members (median of %d rounds)\n", rounds);
    double first_ratio = 0;
    bool linear = true;
    for (int n : {10000, 20000, 40000, 60000}) {
        const std::string text = reply_with(n);
        std::vector<double> ours, ref;
        for (int r = 0; r < rounds; ++r) {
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
    return linear;
}

struct WideText {
    const char* what;
    const char* reader;
    std::string text;
    std::function<void(const std::string&)> read;
};

bool wide_texts_cost_a_plain_parse(int rounds) {
    constexpr double kMaxRatio = 3.0;
    std::printf("1 MiB of empty containers through each reader beside nlohmann::json parse (median of %d rounds)\n",
                rounds);
    const std::vector<WideText> texts = {
        {"[{}, ...]", "read_api_job", mib_of_empty_objects("[", "]"),
         [](const std::string& t) {
             if (quilmark::ai_tasks::read_api_job(t)) std::abort();  // not a job
         }},
        {R"({"layers":[{}, ...]})", "read_api_job",
         mib_of_empty_objects(R"({"job_id":"j1","status":"running","layers":[)", "]}"),
         [](const std::string& t) {
             if (quilmark::ai_tasks::read_api_job(t)) std::abort();  // layers without members
         }},
        {"annotations [{}, ...]", "parse_noting_repeats",
         mib_of_empty_objects(R"({"request":{"sessionId":"s","annotations":[)", "]}}"),
         [](const std::string& t) {
             if (!quilmark::encode::anotacion::parse_noting_repeats(t)) std::abort();
         }},
    };
    bool met = true;
    for (const WideText& w : texts) {
        std::vector<double> ours, ref;
        for (int r = 0; r < rounds; ++r) {
            ours.push_back(ai_bench::ms_of([&] { w.read(w.text); }));
            ref.push_back(ai_bench::ms_of([&] {
                if (nlohmann::json::parse(w.text).is_discarded()) std::abort();
            }));
        }
        const double a = ai_bench::median(ours), b = ai_bench::median(ref), ratio = a / b;
        met = met && ratio <= kMaxRatio;
        std::printf("  %-24s (%4zu KiB): %s %.2f ms; nlohmann::json parse %.2f ms; ratio %.2fx\n", w.what,
                    w.text.size() / 1024, w.reader, a, b, ratio);
    }
    std::printf("  every reader within %.0fx of a plain parse: %s\n", kMaxRatio, ai_bench::verdict(met));
    return met;
}

}  // namespace

int main() {
    many_members_stay_linear(9);
    wide_texts_cost_a_plain_parse(5);
    return 0;
}
