// The handlers of the page, asset and IPC schemes.
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>

#include "paths/paths.hpp"
#include "shell_internal.hpp"

namespace quilmark::shell {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Commands a page may call by address, with the arguments in the query.
bool answers_by_address(std::string_view command) { return command == "freeze_png"; }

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
        inv.payload = nlohmann::json::parse(percent_decode(std::string_view(u.query).substr(5)), nullptr, false);
        if (inv.payload.is_discarded() || !inv.payload.is_object()) {
            inv.responder.error("the IPC call's payload is not a JSON object");
            return;
        }
    } else if (!body.empty()) {
        inv.payload = nlohmann::json::parse(body, nullptr, false);
        if (inv.payload.is_discarded() || !inv.payload.is_object()) {
            inv.responder.error("the IPC call's payload is not a JSON object");
            return;
        }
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
