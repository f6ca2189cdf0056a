/*
 * Holds the command table and the argument readers that command bodies use. Each registered name
 * maps to a kind and a shared body; dispatch looks the name up, runs a Sync body at once on the
 * calling thread and hands any other body to a spawn function, Blocking ones to spawn_blocking
 * when one is given. The read_arg overloads check a JSON argument's type and range and build
 * errors worded the same way for every command; their pointer parameter only selects the overload.
 */
#include "commands/registry.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include "core/json_describe.hpp"
#include "encode/anotacion.hpp"
#include "app_state/state.hpp"

namespace quilmark::commands {

using nlohmann::json;

AppError missing_key(std::string_view command, std::string_view key) {
    return AppError::msg("command " + std::string(command) + " missing required key " + std::string(key));
}

AppError bytes_payload_error(std::string_view command, std::string_view key) {
    return AppError::msg("command " + std::string(command) + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
}

AppError invalid_arg(std::string_view command, std::string_view key, std::string_view description) {
    return AppError::msg("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                         "`: " + std::string(description));
}

namespace {

// Names the value found, as describe_json words it, and the type wanted.
AppError type_error(const Call& c, std::string_view key, const json& v, std::string_view expected) {
    return invalid_arg(c.name, key, "invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}

// An integer of the JSON text itself (no fraction, no exponent) within [lo, hi].
template <class T>
Result<T> read_integer(const Call& c, std::string_view key, const json& v, const char* expected) {
    // Unsigned JSON integers are checked first: for T = uint32_t, 4294967296 exceeds the maximum
    // and is rejected, while 7 becomes 7.
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<T>::max()))
            return invalid_arg(c.name, key, "invalid value: integer `" + v.dump() + "`, expected " + expected);
        return T(u);
    }
    // Signed ones must lie within T's range: -5 fails for u32 since its minimum is 0, and
    // 3000000000 for i32 is already caught above as an unsigned value over 2147483647.
    if (v.is_number_integer()) {
        auto i = v.get<int64_t>();
        if (i < int64_t(std::numeric_limits<T>::min()) ||
            (i > 0 && uint64_t(i) > uint64_t(std::numeric_limits<T>::max())))
            return invalid_arg(c.name, key, "invalid value: integer `" + v.dump() + "`, expected " + expected);
        return T(i);
    }
    // Floats, even 1.0, and non-numbers fail as a wrong type.
    return type_error(c, key, v, expected);
}

}  // namespace

Result<std::string> read_arg(const Call& c, std::string_view key, const json& v, std::string*) {
    if (!v.is_string()) return type_error(c, key, v, "a string");
    return v.get<std::string>();
}

Result<bool> read_arg(const Call& c, std::string_view key, const json& v, bool*) {
    if (!v.is_boolean()) return type_error(c, key, v, "a boolean");
    return v.get<bool>();
}

Result<uint32_t> read_arg(const Call& c, std::string_view key, const json& v, uint32_t*) {
    return read_integer<uint32_t>(c, key, v, "u32");
}

Result<uint64_t> read_arg(const Call& c, std::string_view key, const json& v, uint64_t*) {
    return read_integer<uint64_t>(c, key, v, "u64");
}

Result<int32_t> read_arg(const Call& c, std::string_view key, const json& v, int32_t*) {
    return read_integer<int32_t>(c, key, v, "i32");
}

Result<double> read_arg(const Call& c, std::string_view key, const json& v, double*) {
    // Any JSON number, integer or not, is accepted as a double.
    if (!v.is_number()) return type_error(c, key, v, "f64");
    return v.get<double>();
}

// Passes the value through unchecked, for bodies that read it themselves.
Result<json> read_arg(const Call&, std::string_view, const json& v, json*) { return v; }

Result<CaptureFlow> read_arg(const Call& c, std::string_view key, const json& v, CaptureFlow*) {
    if (!v.is_string()) return type_error(c, key, v, "a string");
    const auto& s = v.get_ref<const std::string&>();
    if (s == "toolbar") return CaptureFlow::Toolbar;
    if (s == "instant") return CaptureFlow::Instant;
    // Matching is exact and case-sensitive.
    return invalid_arg(c.name, key, "unknown variant `" + s + "`, expected one of `toolbar`, `instant`");
}

Result<Settings> read_arg(const Call& c, std::string_view key, const json& v, Settings*) {
    auto s = settings::read_settings_value(v);
    // The settings reader's own error text becomes the argument's description.
    if (!s) return invalid_arg(c.name, key, s.error().payload());
    return s;
}

Result<Rect> read_arg(const Call& c, std::string_view key, const json& v, Rect*) {
    if (!v.is_object()) return type_error(c, key, v, "struct Rect");
    Rect r;
    const char* fields[] = {"x", "y", "width", "height"};
    // All four fields are confirmed present before any is read, since operator[] on a const json
    // needs the key to exist, so a missing field is reported before any type error.
    for (const char* f : fields) {
        auto it = v.find(f);
        if (it == v.end()) return invalid_arg(c.name, key, std::string("missing field `") + f + "`");
    }
    // Errors name the whole argument key, not the field; x and y are i32, width and height u32, so
    // a negative width fails.
    auto x = read_integer<int32_t>(c, key, v["x"], "i32");
    if (!x) return x.take_error();
    auto y = read_integer<int32_t>(c, key, v["y"], "i32");
    if (!y) return y.take_error();
    auto w = read_integer<uint32_t>(c, key, v["width"], "u32");
    if (!w) return w.take_error();
    auto h = read_integer<uint32_t>(c, key, v["height"], "u32");
    if (!h) return h.take_error();
    r.x = *x;
    r.y = *y;
    r.width = *w;
    r.height = *h;
    return r;
}

Result<json> Call::json_arg_as_sent(std::string_view key) const {
    auto value = arg<json>(key);
    if (!value) return value;
    // Without text, or with nothing that could hold an object, the parsed
    // value says all there is.
    if (payload_text.empty() || !(value->is_object() || (value->is_array() && !value->empty()))) return value;
    // Otherwise the whole payload text is parsed again with parse_noting_repeats, and the key's
    // value from that parse is returned instead.
    auto noted = encode::anotacion::parse_noting_repeats(payload_text);
    // If the text does not parse to an object or lacks the key, the plainly parsed value is kept.
    if (!noted || !noted->is_object()) return value;
    auto it = noted->find(key);
    if (it == noted->end()) return value;
    return std::move(*it);
}

Result<std::string> Call::window() const {
    // An empty label means the call did not come from a window.
    if (window_label.empty()) return AppError::msg("current webview is not a WebviewWindow");
    return window_label;
}

std::string error_text(const AppError& e) { return e.display(); }

void Registry::add(std::string name, Kind kind, Body body) {
    // A later add under the same name replaces the earlier entry; the body sits in a shared
    // pointer so a spawned task can keep it alive.
    table_.insert_or_assign(std::move(name), Entry{kind, std::make_shared<const Body>(std::move(body))});
}

bool Registry::contains(std::string_view name) const { return table_.find(name) != table_.end(); }

std::vector<std::string> Registry::names() const {
    std::vector<std::string> out;
    out.reserve(table_.size());
    for (const auto& [name, entry] : table_) out.push_back(name);
    // Sorted alphabetically, whatever order the table keeps.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<Kind> Registry::kind_of(std::string_view name) const {
    auto it = table_.find(name);
    if (it == table_.end()) return std::nullopt;
    return it->second.kind;
}

namespace {

// A body that throws (a JSON library error on input no page should send, say)
// answers the exception's text instead of ending the process.
Result<Reply> run_body(const Body& body, const Call& call) {
    try {
        return body(call);
    } catch (const std::exception& e) {
        // Only std::exception is caught; the answer carries its what() text.
        return AppError::msg(e.what());
    }
}

}  // namespace

bool Registry::dispatch(Call call, Answer answer, const Spawn& spawn, const Spawn& spawn_blocking) const {
    auto it = table_.find(call.name);
    // An unknown name returns false without calling answer.
    if (it == table_.end()) return false;
    // The name now points at the table's own key, which lives as long as the registry.
    call.name = it->first;
    if (it->second.kind == Kind::Sync) {
        // Sync bodies run and answer on the caller's thread before dispatch returns.
        answer(run_body(*it->second.body, call));
        return true;
    }
    // Blocking bodies use spawn_blocking when it is set; Async bodies, and Blocking ones without
    // it, use spawn.
    const Spawn& run = it->second.kind == Kind::Blocking && spawn_blocking ? spawn_blocking : spawn;
    // The task owns the call, the answer and a copy of the body's shared pointer, so all stay
    // valid after dispatch returns.
    run([body = it->second.body, call = std::move(call), answer = std::move(answer)]() mutable {
        answer(run_body(*body, call));
    });
    return true;
}

}  // namespace quilmark::commands
