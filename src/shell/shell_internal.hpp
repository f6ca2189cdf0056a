#pragma once
// Declarations the shell's own files share: the running application and the
// helpers that read, check and answer scheme requests.
#include <glib.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace quilmark::shell::detail {

// The application being run, or null before it is made and once it is gone.
App* current_app();

bool is_app_page(std::string_view uri);

std::string content_type_for(std::string_view path);

// Finishes a scheme request with a body, a status and headers (main thread).
void finish(WebKitURISchemeRequest* request, guint status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& extra = {});

std::string percent_decode(std::string_view s);

struct ParsedUri {
    std::string host;
    std::string path;
    std::string query;
};

ParsedUri parse_uri(const char* uri);

// The request comes from a page of the app's own origin, shown in one of our
// views. Anything else is refused.
bool request_from_app(WebKitURISchemeRequest* request);

std::string read_body(WebKitURISchemeRequest* request);

}  // namespace quilmark::shell::detail
