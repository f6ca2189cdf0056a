/*
 * Fetches the catalog from the content service, compares it with the catalog in force, and on
 * acceptance stores the response body as style-catalog.json before calling on_changed. The
 * process-wide mutex runs whole synchronisations one after another, so two fetches never
 * interleave their compare and write.
 */
#include <mutex>

#include "api/api.hpp"
#include "storage/storage.hpp"
#include "styles/catalog.hpp"

namespace quilmark::styles {

namespace {
std::mutex sync_lock;
}

Result<Catalog> sync_blocking(const SyncContext& context) {
    std::lock_guard lock(sync_lock);

    auto base = api::service_base_url();
    if (!base) return base.take_error();

    api::Request request;
    request.url = *base + "/v1/content/styles?app_version=" + api::encode_query_value(context.app_version);
    request.total_timeout_ms = 15000;
    request.body_cap = kMaxCatalogBytes;
    auto response = api::send(request);
    if (!response) return AppError::msg("无法连接风格服务，已保留原有风格");
    // A body cut off at the cap with a failing status is still a failing status.
    if (response->status < 200 || response->status > 299) return AppError::msg("风格服务暂不可用");
    if (response->too_large) return AppError::msg("风格目录过大");

    auto incoming = parse_catalog(response->body);
    if (!incoming) return incoming.take_error();
    if (!validate_catalog(*incoming)) return AppError::msg("风格目录格式无效");

    const Catalog current = load_catalog(context.data_dir);
    // An older catalog is not an error: the current one is returned and nothing is written.
    if (incoming->version < current.version) return current;
    // The same version with different content is refused unless client_version differs; an
    // identical catalog passes and is written again.
    if (incoming->version == current.version && !(*incoming == current) &&
        incoming->client_version == current.client_version) {
        return AppError::msg("风格目录变更需要提升版本号");
    }
    // A style present in both catalogs may not lower its revision; added and removed styles are
    // allowed.
    for (const Style& old : current.styles) {
        for (const Style& s : incoming->styles) {
            if (s.id != old.id) continue;
            if (s.revision < old.revision) return AppError::msg("风格版本不可回退");
            break;
        }
    }

    auto path = catalog_path(context.data_dir);
    if (!path) return path.take_error();
    // The raw body is stored, not catalog_json output, so the file holds exactly the bytes the
    // service sent.
    QM_TRY(storage::write_atomic(*path, response->body));
    if (context.on_changed) context.on_changed(*incoming);
    return std::move(*incoming);
}

}  // namespace quilmark::styles
