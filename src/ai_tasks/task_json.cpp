// The task record as JSON: the file's pretty text, the compact form of events
// and answers, and the strict reader of the file.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "ai_tasks/store.hpp"

namespace quilmark::ai_tasks {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ---- writing ----------------------------------------------------------------

ordered_json optional_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json box_json(const LayerBox& box) {
    ordered_json o = ordered_json::object();
    o["absolute"] = box.absolute;
    o["normalized"] = box.normalized;
    return o;
}

ordered_json layer_json(const AiLayer& l) {
    ordered_json o = ordered_json::object();
    o["index"] = l.index;
    o["zIndex"] = l.z_index;
    o["name"] = l.name;
    o["description"] = l.description;
    o["width"] = l.width;
    o["height"] = l.height;
    o["boundingBox"] = l.bounding_box ? box_json(*l.bounding_box) : ordered_json(nullptr);
    o["path"] = l.path;
    return o;
}

ordered_json task_json(const AiTask& t) {
    ordered_json o = ordered_json::object();
    o["id"] = t.id;
    o["ownerId"] = optional_text(t.owner_id);
    o["status"] = t.status;
    o["createdAt"] = t.created_at;
    o["updatedAt"] = t.updated_at;
    o["originalPath"] = t.original_path;
    o["originalPaths"] = t.original_paths;
    o["multiImage"] = t.multi_image;
    o["outputRatio"] = t.output_ratio;
    o["promptProfile"] = t.prompt_profile;
    o["outputLanguage"] = t.output_language;
    o["resultPath"] = optional_text(t.result_path);
    o["error"] = optional_text(t.error);
    o["attempt"] = t.attempt;
    o["remoteJobId"] = optional_text(t.remote_job_id);
    o["recoverable"] = t.recoverable;
    o["pendingRegeneration"] = t.pending_regeneration;
    o["layerDecomposition"] = t.layer_decomposition;
    ordered_json layers = ordered_json::array();
    for (const auto& l : t.layers) layers.push_back(layer_json(l));
    o["layers"] = std::move(layers);
    return o;
}

ordered_json list_json(const std::vector<AiTask>& tasks) {
    ordered_json a = ordered_json::array();
    for (const auto& t : tasks) a.push_back(task_json(t));
    return a;
}

std::string dump(const ordered_json& v, int indent) {
    // Texts that are not UTF-8 (a path from an odd folder name) are written
    // with U+FFFD rather than making the whole list unwritable.
    return v.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// ---- reading ----------------------------------------------------------------

AppError bad(const std::string& what) { return AppError::json(what); }

const json* member(const json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

Result<std::string> read_text(const json& v, const char* key) {
    if (!v.is_string()) return bad(std::string("invalid type for `") + key + "`: expected a string");
    return v.get<std::string>();
}

Result<bool> read_bool(const json& v, const char* key) {
    if (!v.is_boolean()) return bad(std::string("invalid type for `") + key + "`: expected a boolean");
    return v.get<bool>();
}

Result<uint32_t> read_u32(const json& v, const char* key) {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return bad(std::string("invalid value for `") + key + "`: expected an unsigned 32-bit integer");
    return static_cast<uint32_t>(v.get<uint64_t>());
}

// Helpers that read one key of an object into a field.
struct Reader {
    const json& o;
    const char* type;

    Status missing(const char* key) const { return bad(std::string("missing field `") + key + "` in " + type); }

    Status text(const char* key, std::string& out, bool required) const {
        const json* v = member(o, key);
        if (!v) return required ? missing(key) : Status{};
        auto r = read_text(*v, key);
        if (!r) return r.take_error();
        out = std::move(*r);
        return {};
    }
    Status opt_text(const char* key, std::optional<std::string>& out) const {
        const json* v = member(o, key);
        if (!v || v->is_null()) return {};
        auto r = read_text(*v, key);
        if (!r) return r.take_error();
        out = std::move(*r);
        return {};
    }
    Status boolean(const char* key, bool& out) const {
        const json* v = member(o, key);
        if (!v) return {};
        auto r = read_bool(*v, key);
        if (!r) return r.take_error();
        out = *r;
        return {};
    }
    Status u32(const char* key, uint32_t& out) const {
        const json* v = member(o, key);
        if (!v) return missing(key);
        auto r = read_u32(*v, key);
        if (!r) return r.take_error();
        out = *r;
        return {};
    }
};

Result<std::array<uint32_t, 4>> read_quad(const json& v, const char* key) {
    if (!v.is_array() || v.size() != 4) return bad(std::string("invalid value for `") + key + "`: expected 4 integers");
    std::array<uint32_t, 4> out{};
    for (size_t i = 0; i < 4; ++i) {
        auto n = read_u32(v[i], key);
        if (!n) return n.take_error();
        out[i] = *n;
    }
    return out;
}

Result<LayerBox> read_box(const json& v) {
    if (!v.is_object()) return bad("invalid type for `boundingBox`: expected an object");
    LayerBox box;
    for (auto [key, field] : {std::pair{"absolute", &box.absolute}, std::pair{"normalized", &box.normalized}}) {
        const json* q = member(v, key);
        if (!q) return bad(std::string("missing field `") + key + "` in boundingBox");
        auto r = read_quad(*q, key);
        if (!r) return r.take_error();
        *field = *r;
    }
    return box;
}

Result<AiLayer> read_layer(const json& v) {
    if (!v.is_object()) return bad("invalid type for a layer: expected an object");
    AiLayer l;
    Reader r{v, "a layer"};
    QM_TRY(r.u32("index", l.index));
    QM_TRY(r.u32("zIndex", l.z_index));
    QM_TRY(r.text("name", l.name, true));
    QM_TRY(r.text("description", l.description, true));
    QM_TRY(r.u32("width", l.width));
    QM_TRY(r.u32("height", l.height));
    if (const json* b = member(v, "boundingBox"); b && !b->is_null()) {
        auto box = read_box(*b);
        if (!box) return box.take_error();
        l.bounding_box = *box;
    }
    QM_TRY(r.text("path", l.path, true));
    return l;
}

Result<std::vector<std::string>> read_text_list(const json& v, const char* key) {
    if (!v.is_array()) return bad(std::string("invalid type for `") + key + "`: expected a list");
    std::vector<std::string> out;
    for (const auto& e : v) {
        auto t = read_text(e, key);
        if (!t) return t.take_error();
        out.push_back(std::move(*t));
    }
    return out;
}

Result<AiTask> read_task(const json& v) {
    if (!v.is_object()) return bad("invalid type for a task: expected an object");
    AiTask t;
    Reader r{v, "a task"};
    QM_TRY(r.text("id", t.id, true));
    QM_TRY(r.opt_text("ownerId", t.owner_id));
    QM_TRY(r.text("status", t.status, true));
    QM_TRY(r.text("createdAt", t.created_at, true));
    QM_TRY(r.text("updatedAt", t.updated_at, true));
    QM_TRY(r.text("originalPath", t.original_path, true));
    if (const json* p = member(v, "originalPaths")) {
        auto list = read_text_list(*p, "originalPaths");
        if (!list) return list.take_error();
        t.original_paths = std::move(*list);
    }
    QM_TRY(r.boolean("multiImage", t.multi_image));
    QM_TRY(r.text("outputRatio", t.output_ratio, false));
    QM_TRY(r.text("promptProfile", t.prompt_profile, false));
    QM_TRY(r.text("outputLanguage", t.output_language, false));
    QM_TRY(r.opt_text("resultPath", t.result_path));
    QM_TRY(r.opt_text("error", t.error));
    QM_TRY(r.u32("attempt", t.attempt));
    QM_TRY(r.opt_text("remoteJobId", t.remote_job_id));
    QM_TRY(r.boolean("recoverable", t.recoverable));
    QM_TRY(r.boolean("pendingRegeneration", t.pending_regeneration));
    QM_TRY(r.boolean("layerDecomposition", t.layer_decomposition));
    if (const json* ls = member(v, "layers")) {
        if (!ls->is_array()) return bad("invalid type for `layers`: expected a list");
        for (const auto& e : *ls) {
            auto layer = read_layer(e);
            if (!layer) return layer.take_error();
            t.layers.push_back(std::move(*layer));
        }
    }
    return t;
}

}  // namespace

Result<std::vector<AiTask>> parse_tasks(std::string_view text) {
    // A key given twice in any object makes the file unreadable; the parsed
    // value would keep only one of them, so the objects are checked while
    // parsing.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    auto check = [&](int, json::parse_event_t event, json& parsed) {
        using E = json::parse_event_t;
        if (event == E::object_start) {
            open_objects.emplace_back();
        } else if (event == E::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == E::key && !open_objects.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!open_objects.back().insert(key).second && duplicate.empty()) duplicate = key;
        }
        return true;
    };
    json doc = json::parse(text.begin(), text.end(), check, false);
    if (doc.is_discarded()) return bad("the task list is not valid JSON");
    if (!duplicate.empty()) return bad("duplicate field `" + duplicate + "`");
    if (!doc.is_array()) return bad("invalid type: expected a list of tasks");
    std::vector<AiTask> tasks;
    tasks.reserve(doc.size());
    for (const auto& v : doc) {
        auto t = read_task(v);
        if (!t) return t.take_error();
        tasks.push_back(std::move(*t));
    }
    return tasks;
}

std::string write_tasks_file(const std::vector<AiTask>& tasks) { return dump(list_json(tasks), 2); }

std::string write_task_json(const AiTask& task) { return dump(task_json(task), -1); }

std::string write_tasks_json(const std::vector<AiTask>& tasks) { return dump(list_json(tasks), -1); }

std::string format_rfc3339(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(at.time_since_epoch());
    auto secs = floor<seconds>(since);
    const int64_t nanos = (since - secs).count();
    const std::time_t whole = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    char frac[32] = "";
    if (nanos == 0) {
    } else if (nanos % 1000000 == 0) {
        std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
    } else if (nanos % 1000 == 0) {
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
    } else {
        std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    }
    return out + frac + "Z";
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace quilmark::ai_tasks
