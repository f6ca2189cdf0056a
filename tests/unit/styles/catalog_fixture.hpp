#pragma once
// Catalog texts for the tests and a private data folder.
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace quilmark::styles::testing {

inline nlohmann::ordered_json style(const std::string& id, unsigned revision, const std::string& name = "Name") {
    return {{"id", id},
            {"revision", revision},
            {"name", {{"en", name}}},
            {"single_profile", "single_" + id},
            {"multi_profile", "multi_" + id},
            {"default_ratio", "auto"}};
}

// The styles are a list of their own: a braced list of one JSON value given
// to a JSON parameter is that value itself under clang but an array of it
// under gcc, so the fixture never lets the compiler choose.
inline nlohmann::ordered_json catalog(unsigned version, std::initializer_list<nlohmann::ordered_json> styles,
                                      const std::string& client_version = "") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : styles) list.push_back(s);
    return {{"version", version}, {"styles", std::move(list)}, {"client_version", client_version}};
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/qm-styles-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace quilmark::styles::testing
