/*
 * Builds, serialises, parses and validates the style catalog, and loads the stored copy from the
 * data folder. parse_catalog turns bytes into a Catalog, reading fields by key from an object or
 * by position from an array, and validate_catalog then checks the content rules. load_catalog
 * chains the path lookup, a capped read, parsing and validation, and falls back to default_catalog
 * at each failure. check_selectable looks an id up in whatever load_catalog returns. catalog_json
 * writes the fields in the fixed order version, styles, client_version.
 */
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/text.hpp"
#include "paths/paths.hpp"
#include "styles/catalog.hpp"
#include "styles/valid_ratio.hpp"

namespace quilmark::styles {

using json = nlohmann::json;

// Version 0 fails validate_catalog, so any catalog that passes validation has a higher version
// than this built-in one.
Catalog default_catalog() {
    Style minimal;
    minimal.id = "minimal";
    minimal.revision = 1;
    minimal.name = {{"en", "Minimal"}, {"es", "Minimalista"}, {"zh-CN", "极简"}};
    minimal.single_profile = "single_minimal_v1";
    minimal.multi_profile = "multi_minimal_v1";
    minimal.default_ratio = "auto";
    Catalog c;
    c.version = 0;
    c.styles.push_back(std::move(minimal));
    return c;
}

nlohmann::ordered_json catalog_json(const Catalog& catalog) {
    nlohmann::ordered_json out;
    out["version"] = catalog.version;
    out["styles"] = nlohmann::ordered_json::array();
    for (const Style& s : catalog.styles) {
        nlohmann::ordered_json o;
        o["id"] = s.id;
        o["revision"] = s.revision;
        nlohmann::ordered_json names = nlohmann::ordered_json::object();
        for (const auto& [k, v] : s.name) names[k] = v;  // std::map: ascending bytes
        o["name"] = std::move(names);
        o["single_profile"] = s.single_profile;
        o["multi_profile"] = s.multi_profile;
        o["default_ratio"] = s.default_ratio;
        out["styles"].push_back(std::move(o));
    }
    out["client_version"] = catalog.client_version;
    return out;
}

namespace {

// Thrown by the readers below and caught only in parse_catalog, where its text becomes a Json
// AppError.
struct ParseError {
    std::string what;
};

// The member `key` of an object, or the `index`th element of an array.
const json* member(const json& v, const char* key, size_t index) {
    if (v.is_object()) {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    }
    // In the positional form, index is the field's place in the array, e.g. revision is element 1
    // of a style.
    if (v.is_array()) return index < v.size() ? &v[index] : nullptr;
    return nullptr;
}

// Same lookup as member, but a missing field is an error that names the key, even when it was
// looked up by position.
const json& required(const json& v, const char* key, size_t index) {
    const json* m = member(v, key, index);
    if (!m) throw ParseError{std::string("missing field `") + key + "`"};
    return *m;
}

uint32_t read_u32(const json& v, const char* key) {
    // Only JSON integers pass the type check, so 1.0 is refused. A negative integer is not
    // unsigned and falls through to the value error, as does 4294967296, which is above
    // UINT32_MAX.
    if (!v.is_number_integer()) throw ParseError{std::string("invalid type for `") + key + "`, expected u32"};
    if (v.is_number_unsigned()) {
        const auto n = v.get<uint64_t>();
        if (n <= UINT32_MAX) return static_cast<uint32_t>(n);
    }
    throw ParseError{std::string("invalid value for `") + key + "`, expected u32"};
}

std::string read_text(const json& v, const char* key) {
    if (!v.is_string()) throw ParseError{std::string("invalid type for `") + key + "`, expected a string"};
    return v.get<std::string>();
}

// A style is either an object or an array in the order id, revision, name, single_profile,
// multi_profile, default_ratio. In both forms the name map must be an object, and extra keys or
// elements are ignored.
Style read_style(const json& v) {
    if (!v.is_object() && !v.is_array()) throw ParseError{"invalid type for a style"};
    Style s;
    s.id = read_text(required(v, "id", 0), "id");
    s.revision = read_u32(required(v, "revision", 1), "revision");
    const json& names = required(v, "name", 2);
    if (!names.is_object()) throw ParseError{"invalid type for `name`, expected a map"};
    // Every display name must be a string; the error names `name`, not the language code.
    for (const auto& [k, value] : names.items()) s.name[k] = read_text(value, "name");
    s.single_profile = read_text(required(v, "single_profile", 3), "single_profile");
    s.multi_profile = read_text(required(v, "multi_profile", 4), "multi_profile");
    s.default_ratio = read_text(required(v, "default_ratio", 5), "default_ratio");
    return s;
}

// Accepts 1 to 80 bytes, each a lowercase ASCII letter, a digit or '_'; "Minimal" fails on the
// capital letter.
bool id_bytes(std::string_view s) {
    if (s.empty() || s.size() > 80) return false;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// Counts code points, not bytes: "极简" is 6 bytes but counts 2. The loop ends only because
// next_code_point moves i forward.
size_t char_count(std::string_view utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size();) {
        text::next_code_point(utf8, i);
        ++n;
    }
    return n;
}

}  // namespace

Result<Catalog> parse_catalog(std::string_view bytes) {
    // With exceptions turned off, a syntax error gives a discarded value instead of throwing.
    json v = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (v.is_discarded()) return AppError::json("invalid JSON");
    try {
        if (!v.is_object() && !v.is_array()) throw ParseError{"invalid type for a catalog"};
        Catalog c;
        c.version = read_u32(required(v, "version", 0), "version");
        const json& list = required(v, "styles", 1);
        if (!list.is_array()) throw ParseError{"invalid type for `styles`, expected a sequence"};
        for (const json& s : list) c.styles.push_back(read_style(s));
        // client_version is optional (third element in the array form); when it is absent, it
        // stays empty.
        if (const json* cv = member(v, "client_version", 2)) c.client_version = read_text(*cv, "client_version");
        return c;
    } catch (const ParseError& e) {
        return AppError::json(e.what);
    }
}

bool validate_catalog(const Catalog& catalog) {
    if (catalog.version == 0) return false;
    // The catalog needs 1 to 40 styles, and one of them must have the id "minimal", the only style
    // of default_catalog.
    if (catalog.styles.empty() || catalog.styles.size() > 40) return false;
    bool has_minimal = false;
    for (const Style& s : catalog.styles) has_minimal = has_minimal || s.id == "minimal";
    if (!has_minimal) return false;
    for (size_t i = 0; i < catalog.styles.size(); ++i) {
        const Style& s = catalog.styles[i];
        if (!id_bytes(s.id)) return false;
        // Compares each id with the ids before it, so the second of two equal ids fails; with at
        // most 40 styles the quadratic scan stays small.
        for (size_t j = 0; j < i; ++j) {
            if (catalog.styles[j].id == s.id) return false;
        }
        if (s.revision == 0) return false;
        if (s.name.empty()) return false;
        for (const auto& [k, value] : s.name) {
            (void)k;
            // Language codes are not checked. Each name must still have text after trimming and at
            // most 60 code points.
            if (text::trim(value).empty() || char_count(value) > 60) return false;
        }
        // rfind with position 0 tests for a prefix: "single_minimal_v1" passes, "minimal_single"
        // fails.
        if (!id_bytes(s.single_profile) || s.single_profile.rfind("single_", 0) != 0) return false;
        if (!id_bytes(s.multi_profile) || s.multi_profile.rfind("multi_", 0) != 0) return false;
        if (!valid_ratio(s.default_ratio)) return false;
    }
    return true;
}

Result<fs::path> catalog_path(const fs::path& data_dir) {
    // An empty data folder is refused before any folder is created.
    if (data_dir.empty()) return AppError::framework("unknown path");
    QM_TRY(paths::make_private_dirs(data_dir));
    return data_dir / "style-catalog.json";
}

Catalog load_catalog(const fs::path& data_dir) {
    auto path = catalog_path(data_dir);
    if (!path) return default_catalog();
    std::ifstream in(*path, std::ios::binary);
    if (!in) return default_catalog();
    std::string bytes;
    // Asks for one byte more than the cap, so an oversized file can be detected: a 70,000-byte
    // file yields 65,537 bytes and is rejected, while a 65,536-byte file is read whole.
    bytes.resize(kMaxCatalogBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reaching end of file early sets eof and fail but not bad, so only a real read error falls
    // back here.
    if (in.bad()) return default_catalog();
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxCatalogBytes) return default_catalog();
    auto catalog = parse_catalog(bytes);
    if (!catalog || !validate_catalog(*catalog)) return default_catalog();
    return std::move(*catalog);
}

Status check_selectable(const fs::path& data_dir, std::string_view id) {
    // The catalog checked may be the built-in one, in which case only "minimal" is selectable.
    const Catalog catalog = load_catalog(data_dir);
    for (const Style& s : catalog.styles) {
        if (s.id == id) return {};
    }
    return AppError::msg("请先更新风格");
}

}  // namespace quilmark::styles
