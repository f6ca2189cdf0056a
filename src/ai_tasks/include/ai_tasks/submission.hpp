#pragma once
// The steps of submitting an overlay's selection, in their order and with
// their refusals; the work of each step comes from the caller (the running
// application's in submit_command.cpp, fakes in tests).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ai_tasks/task.hpp"
#include "core/result.hpp"
#include "core/types.hpp"
#include "encode/anotacion.hpp"

namespace quilmark::ai_tasks {

struct SubmissionRequest {
    Rect region;
    std::vector<encode::anotacion::Anotacion> annotations;
    uint64_t generation = 0;  // the capture the overlay was shown for
    bool layer_decomposition = false;
};

struct SubmissionSteps {
    std::function<Status()> require_signed_in;
    std::function<uint64_t()> current_generation;  // 0 when no capture is on screen
    // Cuts the region out of the frozen displays, under their read lock.
    std::function<Result<RgbaImage>(const Rect&)> crop;
    std::function<void(const Rect&)> remember_region;
    std::function<void(RgbaImage&, const std::vector<encode::anotacion::Anotacion>&)> burn_annotations;
    std::function<Result<AiTask>(const RgbaImage&, bool layer_decomposition)> submit;
    // Ends the capture of this generation, and no later one.
    std::function<void(uint64_t generation)> end_capture;
    // The prompt that tells the user the selection has gone, at its centre.
    std::function<void(double x, double y)> show_submitted;
};

// One submission at a time (`busy` is only tried: a second one is refused at
// once), and only of the capture on screen. A refused or failed submission
// leaves the capture as it was, so it can be submitted again; the region is
// remembered once it has been cut.
Result<AiTask> submit_selection(std::mutex& busy, const SubmissionSteps& steps, const SubmissionRequest& request);

}  // namespace quilmark::ai_tasks
