#pragma once
// The IPC command registry: matches a command name, reads its arguments from
// the JSON payload by key, runs the body at once (sync, on the main thread)
// or as a task on the async runtime, and answers JSON, bytes or an error text.
// Only commands whose bodies exist are registered; any other name is refused.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/types.hpp"
#include "settings/settings.hpp"

namespace quilmark {
struct AppState;
namespace shell {
class App;
}
}  // namespace quilmark

namespace quilmark::commands {

// One answer: JSON text, or raw bytes for the commands that answer bytes.
struct Reply {
    enum class Kind { Json, Bytes };
    Kind kind = Kind::Json;
    std::string body = "null";
    static Reply json(std::string text) { return Reply{Kind::Json, std::move(text)}; }
    static Reply null() { return Reply{Kind::Json, "null"}; }
    static Reply bytes(std::string data) { return Reply{Kind::Bytes, std::move(data)}; }
};

// What a body receives: the name, the caller and the payload.
struct Call {
    std::string_view name;
    std::string window_label;  // empty when the caller is not a window of ours
    bool bytes_payload = false;
    nlohmann::json payload = nlohmann::json::object();
    shell::App* app = nullptr;
    AppState* state = nullptr;

    // A required argument; errors are the registry's argument texts.
    template <class T>
    Result<T> arg(std::string_view key) const;
    // An optional argument: missing or null is absent.
    template <class T>
    Result<std::optional<T>> opt_arg(std::string_view key) const;
    // The calling window's label, or "current webview is not a WebviewWindow".
    Result<std::string> window() const;
};

// Argument readers by type.
Result<std::string> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, std::string*);
Result<bool> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, bool*);
Result<uint32_t> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, uint32_t*);
Result<uint64_t> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, uint64_t*);
Result<int32_t> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, int32_t*);
Result<double> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, double*);
Result<nlohmann::json> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, nlohmann::json*);
Result<CaptureFlow> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, CaptureFlow*);
Result<Settings> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, Settings*);
Result<Rect> read_arg(const Call& c, std::string_view key, const nlohmann::json& v, Rect*);

AppError missing_key(std::string_view command, std::string_view key);
AppError bytes_payload_error(std::string_view command, std::string_view key);
AppError invalid_arg(std::string_view command, std::string_view key, std::string_view description);

template <class T>
Result<T> Call::arg(std::string_view key) const {
    if (bytes_payload) return bytes_payload_error(name, key);
    auto it = payload.find(key);
    if (it == payload.end()) return missing_key(name, key);
    return read_arg(*this, key, *it, static_cast<T*>(nullptr));
}

template <class T>
Result<std::optional<T>> Call::opt_arg(std::string_view key) const {
    if (bytes_payload) return bytes_payload_error(name, key);
    auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::optional<T>{};
    auto v = read_arg(*this, key, *it, static_cast<T*>(nullptr));
    if (!v) return v.take_error();
    return std::optional<T>(std::move(*v));
}

// Blocking: an async body that waits (on set-up, a thread, a dialog); it runs
// on the blocking pool so that it never holds one of the few async workers.
enum class Kind { Sync, Async, Blocking };
using Body = std::function<Result<Reply>(const Call&)>;
using Answer = std::function<void(Result<Reply>)>;
using Spawn = std::function<void(std::function<void()>)>;

class Registry {
public:
    void add(std::string name, Kind kind, Body body);
    bool contains(std::string_view name) const;
    std::optional<Kind> kind_of(std::string_view name) const;
    size_t size() const { return table_.size(); }
    // Every registered name, sorted.
    std::vector<std::string> names() const;

    // Matches the name (exactly: case counts, no trimming) and runs the body:
    // a sync body inline, an async one through `spawn`, a blocking one through
    // `spawn_blocking` (`spawn` when that is empty). Returns false, without
    // answering, when the name is not registered.
    bool dispatch(Call call, Answer answer, const Spawn& spawn, const Spawn& spawn_blocking = {}) const;

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Entry {
        Kind kind;
        std::shared_ptr<const Body> body;
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> table_;
};

// An AppError as the page receives it (its display text).
std::string error_text(const AppError& e);

}  // namespace quilmark::commands
