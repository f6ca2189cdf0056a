/*
 * Reads the service's JSON replies about one job into an ApiJob. parse_records has json_reader tag
 * each object as a record kind (job, its error body, a layer, a layer's box) or as plain. Inside
 * records, json_reader builds only the members read_member names and fails the read on a repeated
 * member name. read_job_record and the read_api_* helpers then walk the built document, and any
 * missing or ill-typed required member, or any present but malformed optional member, makes the
 * whole reply unreadable. Service texts are cut to character caps, and read_api_job checks the job
 * id last. announces_layer_decomposition instead parses with nlohmann directly and only looks for
 * one task kind.
 */
#include "ai_tasks/wire.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"

namespace quilmark::ai_tasks {

namespace {

using json = nlohmann::json;

// Which record an object of the document is, so that a repeated member name
// is refused in records and left alone inside skipped members.
enum class Kind : json_reader::Class { None = json_reader::kPlain, Job, ErrorBody, Layer, Box };

// The kind of an object reached through `key` inside `record`: a job's "error" is an ErrorBody and
// a layer's "bounding_box" is a Box. Any other object is None, so it keeps all its members and may
// repeat them.
Kind member_kind(Kind record, std::string_view key) {
    if (record == Kind::Job && key == "error") return Kind::ErrorBody;
    if (record == Kind::Layer && key == "bounding_box") return Kind::Box;
    return Kind::None;
}

// The kind given to an array opened under `key`; the objects inside that array then take it. For
// {"layers":[{...}]}, the array under a Job becomes Layer and each of its objects becomes a Layer.
Kind element_kind(Kind record, std::string_view key) {
    return record == Kind::Job && key == "layers" ? Kind::Layer : Kind::None;
}

// The members a record is read for; the values of all others are skipped
// while parsing, never built.
bool read_member(Kind record, std::string_view key) {
    // The sets have static storage, so the views of their literal keys stay valid across calls.
    static const std::unordered_set<std::string_view> job{"job_id", "status", "error", "result_url", "attempt", "layers"};
    static const std::unordered_set<std::string_view> layer{"z_index", "name",       "description", "width",
                                                            "height",  "result_url", "bounding_box"};
    switch (record) {
        case Kind::Job: return job.count(key) > 0;
        case Kind::ErrorBody: return key == "message";
        case Kind::Layer: return layer.count(key) > 0;
        case Kind::Box: return key == "absolute" || key == "normalized";
        case Kind::None: break;
    }
    // An object of no record kind keeps every member, so a kept value is built whole.
    return true;
}

// Records nest four deep (job, layers, layer, bounding box, its arrays); a
// reply nested far deeper is no record of the service and would only cost
// memory per level.
constexpr size_t kMaxDepth = 32;

// The document, or none when it is not JSON, is nested deeper than
// kMaxDepth, or a record repeats a member.
std::optional<json> parse_records(std::string_view text, Kind root) {
    json_reader::Rules rules;
    rules.max_depth = kMaxDepth;
    rules.classify = [root](const json_reader::Opening& at) {
        const auto parent = static_cast<Kind>(at.parent);
        Kind kind = Kind::None;
        // An object at the root takes the kind the caller asked for. A root array or scalar is
        // None and is then refused by read_job_record, which needs an object.
        if (at.at_root) kind = at.object ? root : Kind::None;
        else if (at.in_object) kind = at.object ? member_kind(parent, at.key) : element_kind(parent, at.key);
        else if (at.object) kind = parent;  // an array's objects are the records its elements are
        return static_cast<json_reader::Class>(kind);
    };
    // Called per member: false skips building that member's value.
    rules.keeps = [](json_reader::Class record, std::string_view key) {
        return read_member(static_cast<Kind>(record), key);
    };
    // Inside any record a second member of the same name fails the whole read; plain objects leave
    // repeats to the reader.
    rules.repeats = [](json_reader::Class record, std::string_view) {
        return static_cast<Kind>(record) == Kind::None ? json_reader::Repeats::Allowed : json_reader::Repeats::Refused;
    };
    auto read = json_reader::read(text, rules);
    if (!read) return std::nullopt;
    return std::move(read.value);
}

// At most `max_chars` characters of a text the service wrote (valid UTF-8:
// the parser refuses anything else), cut between characters.
std::string capped_text(std::string text, size_t max_chars) {
    // Counts lead bytes: every byte not of the form 10xxxxxx starts a character. When the
    // character past the limit begins at i, the text is cut there. For max 2, "héllo" (h, C3 A9,
    // l...) is cut at byte 3, giving "hé"; max 0 gives "".
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (chars++ == max_chars) {
            text.resize(i);
            break;
        }
    }
    return text;
}

// A member that may be absent or null.
const json* optional_member(const json& object, const char* name) {
    // Treats null like absence, so "error": null leaves the job without an error.
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Null, numbers and other non-strings count as missing.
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
    // 4294967296 and above are refused rather than wrapped.
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(n);
}

// Unlike optional_member, a null here is not an integer and is refused.
std::optional<uint32_t> required_u32(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    return as_u32(*it);
}

std::optional<std::array<uint32_t, 4>> read_four(const json& object, const char* name) {
    auto it = object.find(name);
    // Exactly four elements: [1,2,3] or five elements are refused, as is any element that is not a
    // u32.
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
    // A box needs both arrays; one alone fails the box and with it the layer.
    if (!absolute || !normalized) return std::nullopt;
    return LayerBox{*absolute, *normalized};
}

std::optional<ApiErrorBody> read_api_error_body(const json& v) {
    if (!v.is_object()) return std::nullopt;
    auto message = required_text(v, "message");
    if (!message) return std::nullopt;
    return ApiErrorBody{capped_text(std::move(*message), kMaxMessageChars)};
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
    // All six members are required; one missing or of the wrong type drops the layer, and
    // read_job_record then drops the whole job.
    if (!z || !name || !description || !width || !height || !url) return std::nullopt;
    layer.z_index = *z;
    layer.name = capped_text(std::move(*name), kMaxLayerNameChars);
    layer.description = capped_text(std::move(*description), kMaxLayerDescriptionChars);
    layer.width = *width;
    layer.height = *height;
    // The URL is kept whole, without a character cap.
    layer.result_url = std::move(*url);
    if (const json* box = optional_member(v, "bounding_box")) {
        layer.bounding_box = read_layer_box(*box);
        // A box that is present but malformed fails the layer, while an absent or null box leaves
        // it unset.
        if (!layer.bounding_box) return std::nullopt;
    }
    return layer;
}

std::optional<ApiJob> read_job_record(const json& v) {
    if (!v.is_object()) return std::nullopt;
    ApiJob job;
    auto id = required_text(v, "job_id");
    auto status = required_text(v, "status");
    // Only these two members are required; the rest are read only when present and not null.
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
            // One bad layer makes the whole job record unreadable; layers are never partly
            // returned.
            if (!layer) return std::nullopt;
            list.push_back(std::move(*layer));
        }
        job.layers = std::move(list);
    }
    return job;
}

}  // namespace

// 1 to 128 bytes, each an ASCII letter, digit, '_' or '-'. Bytes of 0x80 and up fail every range
// test, so non-ASCII ids are refused, as are "a/b" and "".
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
    // Checked after parsing, so a well-formed reply whose id has other characters gets
    // kUnsafeJobId instead of kUnreadableReply.
    if (!is_safe_job_id(job->job_id)) return AppError::msg(kUnsafeJobId);
    return std::move(*job);
}

Result<bool> announces_layer_decomposition(std::string_view body) {
    // Parses without exceptions and without json_reader's depth and repeat rules; a body that is
    // not JSON is the only error case.
    json doc = json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded()) return AppError::msg("服务端能力响应无效");
    // A JSON reply that is not an object, or lacks an array "task_kinds", means the feature is not
    // announced, not an error. Entries that are not strings are passed over.
    if (!doc.is_object()) return false;
    auto kinds = doc.find("task_kinds");
    if (kinds == doc.end() || !kinds->is_array()) return false;
    return std::any_of(kinds->begin(), kinds->end(),
                       [](const json& k) { return k.is_string() && k.get_ref<const std::string&>() == "layer_decomposition"; });
}

}  // namespace quilmark::ai_tasks
