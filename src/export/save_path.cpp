#include "export/save_path.hpp"

#include <climits>
#include <cctype>

#include "core/text.hpp"
#include "naming/naming.hpp"

namespace quilmark::exporter {

std::optional<std::filesystem::path> pick_save_path(const std::filesystem::path& folder, const std::string& ext,
                                                    const SaveDialog& dialog) {
    if (!dialog) return std::nullopt;
    // Only proposed: the name is not reserved, the user may pick another.
    auto proposed = naming::unique_file_name(folder, ext, /*reserve=*/false);
    if (!proposed) return std::nullopt;
    const auto file_name = proposed->filename();
    // A name longer than the system allows can never be saved; the dialog
    // would only stall the main loop laying out a text of that size.
    if (file_name.empty() || file_name.native().size() > NAME_MAX) return std::nullopt;
    const std::string name = quilmark::text::lossy_utf8(file_name.native());
    std::string filter = ext;
    for (char& c : filter) c = char(std::toupper(static_cast<unsigned char>(c)));
    auto chosen = dialog(folder, name, filter, ext);
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen;
}

}  // namespace quilmark::exporter
