#pragma once
// The AI style catalog: the built-in one, the stored file
// "style-catalog.json" (exactly the bytes of the last accepted answer), its
// validation, and the synchronisation with the content service.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quilmark::styles {

namespace fs = std::filesystem;

struct Style {
    std::string id;
    uint32_t revision = 0;
    std::map<std::string, std::string> name;  // language code -> display name
    std::string single_profile;
    std::string multi_profile;
    std::string default_ratio;
    bool operator==(const Style&) const = default;
};

struct Catalog {
    uint32_t version = 0;
    std::vector<Style> styles;
    std::string client_version;
    bool operator==(const Catalog&) const = default;
};

inline constexpr size_t kMaxCatalogBytes = 65536;

// version 0 and the one style "minimal".
Catalog default_catalog();

// The catalog as a JSON object with its keys in the documented order.
nlohmann::ordered_json catalog_json(const Catalog& catalog);

// Reads a catalog (an object, or an array read positionally); a text that is
// not a catalog is a Json error.
Result<Catalog> parse_catalog(std::string_view bytes);

bool validate_catalog(const Catalog& catalog);

// <data folder>/style-catalog.json; the folder is created when missing.
Result<fs::path> catalog_path(const fs::path& data_dir);

// The stored catalog when it is readable, at most 65,536 bytes and valid;
// else the built-in one. Never fails.
Catalog load_catalog(const fs::path& data_dir);

// What a synchronisation needs besides the service's base URL.
struct SyncContext {
    fs::path data_dir;
    std::string app_version;
    // Called after a new file was written.
    std::function<void(const Catalog&)> on_changed;
};

// One synchronisation, serialised process-wide; blocking.
Result<Catalog> sync_blocking(const SyncContext& context);

// Whether the catalog in force has a style with exactly this id; fails with
// "请先更新风格" otherwise. The caller saves the setting.
Status check_selectable(const fs::path& data_dir, std::string_view id);

}  // namespace quilmark::styles
