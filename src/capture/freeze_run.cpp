/*
 * Freezes displays in two passes, the pointer's display first and then the rest. Each pass
 * captures all its displays on parallel threads, then compresses them in parallel. A successful
 * pass is handed to hooks.store and then hooks.show; a failed one is logged and remembered, and
 * the next pass still runs. Afterwards hooks.finished gets the last error, if any, and
 * hooks.watchdog runs after kWatchdogDelay. Every outside effect goes through FreezeHooks.
 */
#include "capture/freeze_run.hpp"

#include <cstdio>
#include <thread>

namespace quilmark::capture {

namespace {

// Runs `work(i)` for every item on a thread of its own, all started before the
// first is joined; a thread that cannot start, or throws, gives `crashed`.
template <class T, class Work>
std::vector<Result<T>> fork_join(size_t count, const Work& work, const char* crashed) {
    // One slot per index, so each thread writes only its own entry and no lock is needed.
    std::vector<std::optional<Result<T>>> results(count);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back([&, i] {
                try {
                    results[i].emplace(work(i));
                } catch (...) {
                    results[i].emplace(AppError::msg(crashed));
                }
            });
        } catch (...) {
            // Thread creation failed: the slot gets the error, and an empty, unjoinable thread
            // keeps the vectors aligned.
            results[i].emplace(AppError::msg(crashed));
            threads.emplace_back();
        }
    }
    // Every started thread is joined before any result is read, which keeps the by-reference
    // captures valid.
    for (auto& t : threads)
        if (t.joinable()) t.join();
    std::vector<Result<T>> out;
    out.reserve(count);
    for (auto& r : results) out.push_back(r ? std::move(*r) : Result<T>(AppError::msg(crashed)));
    return out;
}

}  // namespace

Result<std::vector<FrozenDisplay>> freeze_pass(const std::vector<size_t>& indices, const FreezeHooks& hooks,
                                               const std::function<void()>& before_compress) {
    using Shot = std::pair<MonitorInfo, RgbaImage>;
    auto shots = fork_join<Shot>(indices.size(), [&](size_t i) { return hooks.capture(indices[i]); },
                                 "una pantalla ha fallado al congelarse");
    // One failed capture fails the pass before any compression starts; the error comes from the
    // lowest failed index.
    for (auto& s : shots)
        if (!s) return s.take_error();
    // Reached only with no indices; freeze_displays skips empty passes, so it never gets here that
    // way.
    if (shots.empty()) return AppError::msg("no se ha detectado ningún monitor");
    // Runs on the calling thread once every capture is done, before the compression threads start.
    if (before_compress) before_compress();
    auto frozen = fork_join<FrozenDisplay>(
        shots.size(), [&](size_t i) { return hooks.compress(std::move(shots[i]->first), std::move(shots[i]->second)); },
        "un hilo de compresion ha fallado");
    std::vector<FrozenDisplay> out;
    for (auto& f : frozen) {
        if (!f) return f.take_error();
        out.push_back(std::move(*f));
    }
    return out;
}

void freeze_displays(size_t pointer_index, const std::vector<size_t>& rest, const FreezeHooks& hooks) {
    using namespace std::chrono_literals;
    if (hooks.collection_active) hooks.sleep(120ms);
    // The second pass may be empty, e.g. with a single display.
    const std::vector<std::vector<size_t>> passes{{pointer_index}, rest};
    std::optional<std::string> error;
    for (size_t pass = 0; pass < passes.size(); ++pass) {
        if (passes[pass].empty()) continue;
        // The other displays are photographed at once, but their compression
        // waits for the pointer display's overlay, whose page is decoding its
        // own picture on the same processors meanwhile.
        auto head_start = [&] {
            const auto deadline = std::chrono::steady_clock::now() + kHeadStart;
            while (std::chrono::steady_clock::now() < deadline && hooks.pointer_overlay_pending()) hooks.sleep(3ms);
        };
        // Only the second pass gets the head start; the first compresses at once.
        auto frozen = pass == 1 ? freeze_pass(passes[pass], hooks, head_start) : freeze_pass(passes[pass], hooks);
        if (!frozen) {
            // A later failure replaces an earlier one, so finished reports the last.
            error = frozen.error().display();
            std::fprintf(stderr, "no se ha podido congelar la pantalla: %s\n", error->c_str());
            continue;
        }
        hooks.mark("congelado-" + std::to_string(frozen->size()));
        std::vector<MonitorInfo> monitors;
        std::vector<std::shared_ptr<const FrozenDisplay>> shared;
        for (auto& f : *frozen) {
            monitors.push_back(f.monitor);
            // Each display goes into its own shared_ptr to const, so holders keep it alive apart
            // from the list and cannot change it.
            shared.push_back(std::make_shared<const FrozenDisplay>(std::move(f)));
        }
        hooks.store(std::move(shared));
        hooks.show(std::move(monitors));
    }
    hooks.finished(error);
    hooks.sleep(kWatchdogDelay);
    hooks.watchdog();
}

}  // namespace quilmark::capture
