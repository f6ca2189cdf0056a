#include "ai_tasks/wire.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace quilmark::ai_tasks {

namespace {

using json = nlohmann::json;

// Which record an object of the document is, so that a repeated member name
// is refused in records and left alone inside skipped members.
enum class Kind { None, Job, ErrorBody, Layer, Box };

Kind member_kind(Kind record, const std::string& key) {
    if (record == Kind::Job && key == "error") return Kind::ErrorBody;
    if (record == Kind::Layer && key == "bounding_box") return Kind::Box;
    return Kind::None;
}

Kind element_kind(Kind record, const std::string& key) {
    return record == Kind::Job && key == "layers" ? Kind::Layer : Kind::None;
}

// The document, or none when it is not JSON or a record repeats a member.
std::optional<json> parse_records(std::string_view text, Kind root) {
    struct Frame {
        bool object = false;
        Kind kind = Kind::None;  // the object's record, or an array's elements'
        std::vector<std::string> keys;
    };
    std::vector<Frame> stack;
    bool repeated = false;
    auto check = [&](int, json::parse_event_t event, json& parsed) {
        using E = json::parse_event_t;
        const Frame* parent = stack.empty() ? nullptr : &stack.back();
        const std::string* last_key = parent && parent->object && !parent->keys.empty() ? &parent->keys.back() : nullptr;
        switch (event) {
            case E::object_start: {
                Kind k = Kind::None;
                if (!parent) k = root;
                else if (!parent->object) k = parent->kind;
                else if (last_key) k = member_kind(parent->kind, *last_key);
                stack.push_back({true, k, {}});
                break;
            }
            case E::array_start: {
                Kind k = Kind::None;
                if (parent && parent->object && last_key) k = element_kind(parent->kind, *last_key);
                stack.push_back({false, k, {}});
                break;
            }
            case E::object_end:
            case E::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case E::key:
                if (!stack.empty() && stack.back().object) {
                    Frame& f = stack.back();
                    std::string key = parsed.get<std::string>();
                    if (f.kind != Kind::None && std::find(f.keys.begin(), f.keys.end(), key) != f.keys.end()) {
                        repeated = true;
                    }
                    f.keys.push_back(std::move(key));
                }
                break;
            case E::value: break;
        }
        return true;
    };
    json doc = json::parse(text.begin(), text.end(), check, false);
    if (doc.is_discarded() || repeated) return std::nullopt;
    return doc;
}

// A member that may be absent or null.
const json* optional_member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> required_text(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A plain integer 0..4294967295: the parser keeps "1.0", "1e2" and numbers
// past 64 bits as floating point, and negative ones as signed.
std::optional<uint32_t> as_u32(const json& v) {
    if (!v.is_number_unsigned()) return std::nullopt;
    const auto n = v.get<uint64_t>();
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(n);
}

std::optional<uint32_t> required_u32(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    return as_u32(*it);
}

std::optional<std::array<uint32_t, 4>> read_four(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_array() || it->size() != 4) return std::nullopt;
    std::array<uint32_t, 4> out{};
    for (size_t i = 0; i < 4; ++i) {
        auto n = as_u32((*it)[i]);
        if (!n) return std::nullopt;
        out[i] = *n;
    }
    return out;
}

std::optional<LayerBox> read_layer_box(const json& v) {
    if (!v.is_object()) return std::nullopt;
    auto absolute = read_four(v, "absolute");
    auto normalized = read_four(v, "normalized");
    if (!absolute || !normalized) return std::nullopt;
    return LayerBox{*absolute, *normalized};
}

std::optional<ApiErrorBody> read_api_error_body(const json& v) {
    if (!v.is_object()) return std::nullopt;
    auto message = required_text(v, "message");
    if (!message) return std::nullopt;
    return ApiErrorBody{std::move(*message)};
}

std::optional<ApiLayer> read_api_layer(const json& v) {
    if (!v.is_object()) return std::nullopt;
    ApiLayer layer;
    auto z = required_u32(v, "z_index");
    auto name = required_text(v, "name");
    auto description = required_text(v, "description");
    auto width = required_u32(v, "width");
    auto height = required_u32(v, "height");
    auto url = required_text(v, "result_url");
    if (!z || !name || !description || !width || !height || !url) return std::nullopt;
    layer.z_index = *z;
    layer.name = std::move(*name);
    layer.description = std::move(*description);
    layer.width = *width;
    layer.height = *height;
    layer.result_url = std::move(*url);
    if (const json* box = optional_member(v, "bounding_box")) {
        layer.bounding_box = read_layer_box(*box);
        if (!layer.bounding_box) return std::nullopt;
    }
    return layer;
}

std::optional<ApiJob> read_job_record(const json& v) {
    if (!v.is_object()) return std::nullopt;
    ApiJob job;
    auto id = required_text(v, "job_id");
    auto status = required_text(v, "status");
    if (!id || !status) return std::nullopt;
    job.job_id = std::move(*id);
    job.status = std::move(*status);
    if (const json* e = optional_member(v, "error")) {
        job.error = read_api_error_body(*e);
        if (!job.error) return std::nullopt;
    }
    if (const json* url = optional_member(v, "result_url")) {
        if (!url->is_string()) return std::nullopt;
        job.result_url = url->get<std::string>();
    }
    if (const json* attempt = optional_member(v, "attempt")) {
        job.attempt = as_u32(*attempt);
        if (!job.attempt) return std::nullopt;
    }
    if (const json* layers = optional_member(v, "layers")) {
        if (!layers->is_array()) return std::nullopt;
        std::vector<ApiLayer> list;
        list.reserve(layers->size());
        for (const json& item : *layers) {
            auto layer = read_api_layer(item);
            if (!layer) return std::nullopt;
            list.push_back(std::move(*layer));
        }
        job.layers = std::move(list);
    }
    return job;
}

}  // namespace

bool is_safe_job_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

Result<ApiJob> read_api_job(std::string_view body) {
    auto doc = parse_records(body, Kind::Job);
    if (!doc) return AppError::msg(kUnreadableReply);
    auto job = read_job_record(*doc);
    if (!job) return AppError::msg(kUnreadableReply);
    if (!is_safe_job_id(job->job_id)) return AppError::msg(kUnsafeJobId);
    return std::move(*job);
}

Result<bool> announces_layer_decomposition(std::string_view body) {
    json doc = json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded()) return AppError::msg("服务端能力响应无效");
    if (!doc.is_object()) return false;
    auto kinds = doc.find("task_kinds");
    if (kinds == doc.end() || !kinds->is_array()) return false;
    return std::any_of(kinds->begin(), kinds->end(),
                       [](const json& k) { return k.is_string() && k.get_ref<const std::string&>() == "layer_decomposition"; });
}

}  // namespace quilmark::ai_tasks
