#pragma once
// The text result windows: each shows one recognised text, kept under the
// window's label in a process-wide map from just before the window is built
// until it is destroyed. The page reads and copies it with ocr_result_text
// and ocr_result_copy.
#include <optional>
#include <string>

#include "commands/registry.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::commands {

inline constexpr const char* kOcrResultGone = "OCR result window is no longer available.";
inline constexpr const char* kOcrResultPrefix = "ocr-result-";

// Stores the text under a new label "ocr-result-<uuid>" and opens the window
// (page ocr-result.html, 620 x 520, at least 420 x 300). A build failure
// forgets the text again and is a Framework error. Any thread.
Status open_ocr_result_window(shell::App& app, const std::string& text);

// Stores `text` under `label` (replacing an entry of that label).
void remember_ocr_result(const std::string& label, const std::string& text);
// Removes the label's entry.
void forget_ocr_result(const std::string& label);
// The text stored under the label, if any.
std::optional<std::string> stored_ocr_result(const std::string& label);

// The stored text of the calling window, else "OCR result window is no
// longer available.".
Result<std::string> ocr_result_text(const std::string& label);
// Copies `text` (the page's text, not the stored one) to the clipboard when
// the calling window has an entry; else the same failure, nothing copied.
Status ocr_result_copy(const std::string& label, const std::string& text);

// Registers ocr_result_text and ocr_result_copy (sync).
void register_ocr_result_commands(Registry& registry);

}  // namespace quilmark::commands
