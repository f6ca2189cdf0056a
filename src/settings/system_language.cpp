#include <glib.h>

#include <mutex>
#include <string>

#include "core/text.hpp"
#include "settings/settings.hpp"

namespace quilmark::settings {

std::string language_from_tags(std::string_view tags) {
    // First token, split at Unicode white space, quotes, parentheses and commas.
    std::string token;
    for (size_t i = 0; i < tags.size();) {
        size_t start = i;
        char32_t c = text::next_code_point(tags, i);
        bool separator = text::is_white_space(c) || c == '"' || c == '(' || c == ')' || c == ',';
        if (separator) {
            if (!token.empty()) break;
            continue;
        }
        token.append(tags.substr(start, i - start));
    }
    if (token.size() <= 1) return "en";
    if (token.rfind("zh", 0) == 0) return "zh-CN";
    if (token.rfind("es", 0) == 0) return "es";
    return "en";
}

std::string system_language() {
    static std::once_flag once;
    static std::string cached;
    std::call_once(once, [] {
        // GLib orders the user's languages from LANGUAGE, LC_ALL, LC_MESSAGES
        // and LANG, most preferred first, ending with "C".
        std::string list;
        for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
            if (!list.empty()) list += ',';
            list += *name;
        }
        cached = language_from_tags(list);
    });
    return cached;
}

std::string language_code(Language language) {
    switch (language) {
        case Language::Es: return "es";
        case Language::En: return "en";
        case Language::ZhCN: return "zh-CN";
        case Language::Sistema: break;
    }
    return system_language();
}

}  // namespace quilmark::settings
