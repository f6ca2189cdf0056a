#pragma once
// The three commands of the native tools program.
#include <string>
#include <vector>

#include "tool_error.hpp"

namespace quilmark::mac_tools {

// `ocr <image>`: prints the recognised text lines as a JSON array of rows.
Outcome<void> recognize(const std::string& image_path);

// `join <out> <seg>...`: joins the segment movies into one MP4 and prints
// {"duration":..,"path":..}.
Outcome<void> join(const std::vector<std::string>& segment_paths, const std::string& output_path);

// `fixture <png>`: draws the 800 x 500 text-recognition test image.
Outcome<void> fixture(const std::string& png_path);

// Runs `join` or `fixture` (checked command lines) in the media module.
Outcome<void> run_media_command(const std::vector<std::string>& args);

// Dispatches a command line (without the program path).
Outcome<void> run(const std::vector<std::string>& args);

}  // namespace quilmark::mac_tools
