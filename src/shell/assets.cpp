/*
 * Resolves page paths against the embedded asset table, Brotli-decompresses table entries, and
 * checks that a filesystem path lies under one of several roots; the three functions share no
 * state.
 */
#include <brotli/decode.h>

#include <string>

#include "shell/shell.hpp"

namespace quilmark::shell {

// Tries each candidate in turn: "/docs" tries "/docs", "/docs.html", "/docs/index.html", then
// "/index.html", while "/docs/" tries "/docs/", "/docs/.html" and "/docs/index.html". Null comes
// back only when "/index.html" is absent too.
const app_config::AssetEntry* lookup_page(const app_config::AssetTable& table, std::string_view path) {
    if (path.empty() || path == "/") return table.find("/index.html");
    if (const auto* e = table.find(path)) return e;
    std::string with = std::string(path) + ".html";
    if (const auto* e = table.find(with)) return e;
    with = std::string(path);
    if (!with.empty() && with.back() == '/') with.pop_back();
    with += "/index.html";
    if (const auto* e = table.find(with)) return e;
    return table.find("/index.html");
}

Result<std::string> decompress(const app_config::AssetEntry& entry) {
    std::string out(entry.original_size, '\0');
    size_t size = out.size();
    // A zero-length entry returns the empty string without calling the decoder.
    if (entry.original_size == 0) return out;
    auto rc = BrotliDecoderDecompress(entry.size, entry.data, &size, reinterpret_cast<uint8_t*>(out.data()));
    // The decoded length must equal original_size exactly.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.original_size)
        return AppError::framework("damaged asset " + std::string(entry.path));
    return out;
}

bool path_in_scope(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return false;
    for (const auto& root : roots) {
        std::error_code rec;
        auto r = std::filesystem::canonical(root, rec);
        if (rec) continue;
        auto rel = real.lexically_relative(r);
        // The root itself, or an unrelated path, does not count as inside it.
        if (rel.empty() || rel == ".") continue;
        auto first = *rel.begin();
        if (first == "..") continue;
        return true;
    }
    return false;
}

}  // namespace quilmark::shell
