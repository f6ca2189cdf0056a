#include "ai_tasks/submit.hpp"

#include <filesystem>
#include <system_error>

#include "ai_tasks/journal.hpp"
#include "ai_tasks/lifecycle.hpp"
#include "ai_tasks/store.hpp"
#include "api/api.hpp"
#include "encode/png.hpp"
#include "paths/paths.hpp"
#include "storage/storage.hpp"

namespace quilmark::ai_tasks {

namespace fs = std::filesystem;

Result<AiTask> submit_capture(shell::App& app, const RgbaImage& image, bool layer_decomposition) {
    QM_TRY(api::service_base_url());
    if (layer_decomposition) QM_TRY(check_layer_split(image.width, image.height));
    auto dir = ai_dir(app);
    if (!dir) return dir.take_error();
    // A staging file: the task keeps its own copy as its file 1.
    const fs::path staging = *dir / "originals" / (paths::new_uuid() + ".png");
    Journalled staged(*dir, {journal_entry(*dir, staging)});
    QM_TRY(staged.noted());
    // Written fast: it lives for one copy, and the job sends it as it is.
    auto png = encode::png::encode_png(image, true);
    if (!png) return png.take_error();
    QM_TRY(storage::write_new_private_file(
        staging, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
    auto task = create_task(app, {staging.string()}, false, layer_decomposition);
    std::error_code ignored;
    fs::remove(staging, ignored);
    return task;
}

}  // namespace quilmark::ai_tasks
