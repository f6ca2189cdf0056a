#pragma once
// The task commands of the main window's AI section: list, retry, delete,
// open the originals, save, copy and fetch a result.
#include <functional>
#include <string>

#include "ai_tasks/task.hpp"
#include "commands/registry.hpp"
#include "core/result.hpp"

namespace quilmark::ai_tasks {

void register_ai_task_commands(commands::Registry& registry);

// What the save dialog proposes for a result file: its name, and a filter
// for its own format ("JPEG" for .jpg/.jpeg, else "PNG").
struct SaveProposal {
    std::string name;
    std::string filter_name;
    std::string extension;
    bool operator==(const SaveProposal&) const = default;
};
SaveProposal save_proposal(const std::string& file);

// Opens the task's originals with the desktop's default handler: the folder
// of a collection's images, else the image. "原图已经不存在" when it is gone,
// "Unable to open original image" when the handler cannot be started.
// `open` hands a file:// URI to the handler (false when it cannot start).
using UriOpener = std::function<bool(const std::string& uri)>;
Status open_original(const AiTask& task, const UriOpener& open);

}  // namespace quilmark::ai_tasks
