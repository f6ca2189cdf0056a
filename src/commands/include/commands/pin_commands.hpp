#pragma once
// Pinned captures: the pin page's commands on its image in the `pins` folder
// of the working folder: pinned_text (recognise its text and open a text
// result window), save_pinned (a byte copy in the save folder) and
// copy_pinned (the image to the clipboard).
#include <filesystem>
#include <string>

#include "commands/registry.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::commands {

inline constexpr const char* kNotAPinnedCapture = "esa imagen no es una captura anclada";
inline constexpr const char* kNoTextFound = "No he encontrado texto en esa captura.";

// The same path when it lies in `data_dir`/pins, compared component by
// component (no ".." anywhere; repeated or trailing separators do not
// matter; a relative path is refused). Textual: links are not resolved and
// the file need not exist. Refusal: Msg "esa imagen no es una captura anclada".
Result<std::filesystem::path> ensure_pinned_path(const std::filesystem::path& data_dir, const std::string& path);

// Recognises the pinned image's text and opens a result window with it; no
// text fails with "No he encontrado texto en esa captura." and opens nothing.
// Blocks while the tools program runs.
Status pinned_text(shell::App& app, const std::string& path);

// Copies the pinned file byte for byte to a new name in `saveDirectory`;
// answers the new path.
Result<std::string> save_pinned(shell::App& app, const std::string& path);

// Decodes the pinned image and puts it on the clipboard.
Status copy_pinned(shell::App& app, const std::string& path);

// Registers pinned_text, save_pinned and copy_pinned (async).
void register_pin_commands(Registry& registry);

}  // namespace quilmark::commands
