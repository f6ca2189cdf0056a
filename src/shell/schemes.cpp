// The handlers of the page, asset and IPC schemes.
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>

#include "core/json_depth.hpp"
#include "paths/paths.hpp"
#include "shell_internal.hpp"

namespace quilmark::shell {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Commands a page may call by address, with the arguments in the query.
bool answers_by_address(std::string_view command) { return command == "freeze_png"; }

// A payload text the JSON reader may take: one nested deeper than any
// request is refused while it is still bytes (see core/json_depth.hpp).
std::optional<nlohmann::json> payload_object(std::string_view text, const Responder& responder) {
    if (json_depth::nests_deeper_than(text)) {
        responder.error("the IPC call's payload nests deeper than " + std::to_string(json_depth::kMaxRequestDepth) +
                        " levels");
        return std::nullopt;
    }
    auto payload = nlohmann::json::parse(text, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
        responder.error("the IPC call's payload is not a JSON object");
        return std::nullopt;
    }
    return payload;
}

}  // namespace

void App::handle_page(WebKitURISchemeRequest* request) {
    ParsedUri u = parse_uri(webkit_uri_scheme_request_get_uri(request));
    std::string path = percent_decode(u.path);
    const app_config::AssetEntry* entry = u.host == "localhost" ? lookup_page(context_.assets, path) : nullptr;
    if (!entry) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    auto body = decompress(*entry);
    if (!body) {
        finish(request, 500, "text/plain; charset=utf-8", body.error().display());
        return;
    }
    std::string type = content_type_for(entry->path);
    std::vector<std::pair<std::string, std::string>> extra;
    if (type.starts_with("text/html")) extra.emplace_back("Content-Security-Policy", context_.csp);
    finish(request, 200, type, std::move(*body), extra);
}

void App::handle_asset(WebKitURISchemeRequest* request) {
    if (!request_from_app(request)) {
        finish(request, 403, "text/plain; charset=utf-8", "refused: not a page of the application");
        return;
    }
    ParsedUri u = parse_uri(webkit_uri_scheme_request_get_uri(request));
    fs::path path = percent_decode(u.path);
    std::vector<fs::path> roots;
    if (auto w = paths::work_dir()) roots.push_back(*w);
    roots.push_back(paths::data_dir() / "dornavel");
    if (!path.is_absolute() || !path_in_scope(path, roots)) {
        finish(request, 403, "text/plain; charset=utf-8", "refused: outside the asset scope");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    finish(request, 200, content_type_for(path.string()), std::move(data));
}

void App::handle_ipc(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
        finish(request, 204, "text/plain", "",
               {{"Access-Control-Allow-Methods", "POST"}, {"Access-Control-Allow-Headers", "Content-Type"}});
        return;
    }
    if (!request_from_app(request)) {
        finish(request, 403, "text/plain; charset=utf-8", "refused: not a page of the application");
        return;
    }
    ParsedUri u = parse_uri(webkit_uri_scheme_request_get_uri(request));
    std::string name = percent_decode(u.path.starts_with("/") ? std::string_view(u.path).substr(1) : u.path);

    Invoke inv;
    inv.name = name;
    inv.responder = Responder(request);
    // Commands run only when a page posts them. An image, a style sheet or a
    // link that names an ipc address loads it by GET, which only reads a
    // picture that answers by address; nothing else runs that way.
    const std::string_view verb = method ? method : "";
    const bool by_address = verb == "GET" && u.query.starts_with("args=") && answers_by_address(name);
    if (verb != "POST" && !by_address) {
        inv.responder.error("Command " + name + " cannot be called by address");
        return;
    }
    Window* w = window_of_view(webkit_uri_scheme_request_get_web_view(request));
    if (w) inv.window_label = w->label();
    std::string body = read_body(request);
    if (u.query == "payload=bytes") {
        inv.bytes_payload = true;
        inv.payload = nullptr;
        inv.raw = std::move(body);
    } else if (u.query.starts_with("args=")) {
        // A picture the page loads by its address (an image element reads and
        // decodes it as it arrives) names its arguments in the query. Only
        // commands that read, never change, are reachable this way.
        if (!body.empty() || !answers_by_address(name)) {
            inv.responder.error("Command " + name + " cannot be called by address");
            return;
        }
        auto payload = payload_object(percent_decode(std::string_view(u.query).substr(5)), inv.responder);
        if (!payload) return;
        inv.payload = std::move(*payload);
    } else if (!body.empty()) {
        auto payload = payload_object(body, inv.responder);
        if (!payload) return;
        inv.payload = std::move(*payload);
        inv.raw = std::move(body);
    }

    if (name.starts_with("plugin:")) {
        std::string_view rest = std::string_view(name).substr(7);
        auto bar = rest.find('|');
        if (bar == std::string_view::npos) {
            inv.responder.error("Command " + name + " not found");
            return;
        }
        std::string facility(rest.substr(0, bar));
        std::string command(rest.substr(bar + 1));
        if (!app_config::command_allowed(context_, inv.window_label, facility + ":" + command)) {
            inv.responder.error(facility + "." + command + " not allowed on window \"" + inv.window_label + "\"");
            return;
        }
        run_builtin(std::move(inv), facility, command);
        return;
    }

    Responder fallback = inv.responder;
    bool handled = invoke_handler && invoke_handler(std::move(inv));
    if (!handled) fallback.error("Command " + name + " not found");
}

}  // namespace quilmark::shell
