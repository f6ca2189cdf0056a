#pragma once
// Desktop services for the pages: open a folder, reveal a file, choose a
// folder, bring up the settings window; and the commands of another desktop,
// which answer Unsupported.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/registry.hpp"

namespace quilmark::commands {

// Creates the folder with all missing parents (mode 0777 before the umask).
Status create_folder(const std::filesystem::path& path);

// Opens `path` with the desktop's default handler, or, with `reveal`, shows it
// in the file manager (org.freedesktop.FileManager1.ShowItems when a file
// manager offers it, else its folder is opened). Paths travel as file:// URIs.
// A failure to open answers "No se ha podido abrir el gestor de archivos".
Status open_in_finder(const std::filesystem::path& path, bool reveal);

// The save dialog exporter::pick_save_path asks (blocks; never on the main loop).
std::optional<std::filesystem::path> save_dialog(const std::filesystem::path& start, const std::string& name,
                                                 const std::string& filter_name, const std::string& extension);

void register_platform_commands(Registry& registry);

// The desktop's save dialog (blocks; never on the main thread): starting
// folder, proposed name, filter name and its extension.
std::optional<std::filesystem::path> save_file_dialog(const std::filesystem::path& start, const std::string& name,
                                                      const std::string& filter_name, const std::string& extension);

}  // namespace quilmark::commands
