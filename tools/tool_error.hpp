#pragma once
// Errors of the native tools program. A failure travels as a value up to
// `main`, which prints its description on standard error and exits with 1.
#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace quilmark::mac_tools {

// The program's own error codes in the "Quilmark" domain.
enum class NativeToolError : int {
    VideoTrack = 1,        // the joined movie's video track could not be made
    NoVideo = 2,           // a segment has no video track
    AudioTrack = 3,        // an audio track of the joined movie could not be made
    ExportSession = 4,     // no output movie could be set up
    ExportTimeout = 5,     // writing the joined movie took too long
    ExportFailed = 6,      // writing failed without an error of its own
    PngData = 7,           // the test image could not be turned into PNG data
    NoArguments = 8,       // no arguments at all
    InvalidArguments = 9,  // an argument list that matches no command
};

struct ToolFailure {
    std::string description;
};

// The failure for one of our own codes: its attached description where it has
// one, otherwise the generic description of the domain and code.
ToolFailure native_tool_error(NativeToolError code);

// A value or a failure.
template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    Outcome(ToolFailure failure) : failure_(std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    T& value() & { assert(ok()); return *value_; }
    T&& value() && { assert(ok()); return std::move(*value_); }
    const ToolFailure& failure() const { assert(!ok()); return *failure_; }

private:
    std::optional<T> value_;
    std::optional<ToolFailure> failure_;
};

template <>
class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;
    Outcome(ToolFailure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_.has_value(); }
    const ToolFailure& failure() const { assert(!ok()); return *failure_; }

private:
    std::optional<ToolFailure> failure_;
};

}  // namespace quilmark::mac_tools
