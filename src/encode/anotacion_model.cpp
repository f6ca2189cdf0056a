// Reading annotation lists from JSON, and the colour rule.
#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "core/json_depth.hpp"
#include "core/json_describe.hpp"
#include "core/json_reader.hpp"
#include "encode/anotacion.hpp"

namespace quilmark::encode::anotacion {

namespace {

using json = nlohmann::json;

// Order matters twice. Index i is the Field value of the same name and also the position of that
// field in the array form of an annotation, so kFields and Field must change together.
constexpr std::array<const char*, 10> kFields = {"kind", "x1",     "y1",   "x2",   "y2",
                                                 "color", "text", "points", "size", "rotation"};
enum Field { kKind, kX1, kY1, kX2, kY2, kColor, kText, kPoints, kSize, kRotation };

// Key under which the text reader records the keys an object repeated. No JSON
// text can produce it: parsed keys are always valid UTF-8.
const std::string kDupMarker = "\xff";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pair: two hex digits, or '+' and one hex digit.
int parse_pair(char a, char b) {
    // A '+' lead makes the pair a single digit, so "+f" gives 15; otherwise "a0" gives 10 * 16 + 0
    // = 160. A -1 from either digit fails the pair.
    if (a == '+') return hex_digit(b);
    int hi = hex_digit(a), lo = hex_digit(b);
    if (hi < 0 || lo < 0) return -1;
    return hi * 16 + lo;
}

AppError invalid_type(const json& v, const std::string& expected, const char* field) {
    return AppError::json("invalid type: " + describe_json(v) + ", expected " + expected + " in field `" + field + "`");
}

Result<float> read_f32(const json& v, const char* field) {
    // Any JSON number, integer or floating, is read as double and narrowed to float.
    if (!v.is_number()) return invalid_type(v, "f32", field);
    return static_cast<float>(v.get<double>());
}

Result<std::optional<float>> read_opt_f32(const json& v, const char* field) {
    // JSON null gives an empty optional. An absent key never reaches here and leaves the field's
    // default.
    if (v.is_null()) return std::optional<float>();
    if (!v.is_number()) return invalid_type(v, "option", field);
    return std::optional<float>(static_cast<float>(v.get<double>()));
}

Result<std::string> read_string(const json& v, const char* field) {
    if (!v.is_string()) return invalid_type(v, "a string", field);
    return v.get<std::string>();
}

// A repeated known field in an object read by the text reader.
std::optional<std::string> repeated_field(const json& obj, std::initializer_list<std::string_view> known) {
    // The marker holds an array of the keys the text reader saw more than once. Only names in
    // `known` count, so a repeated unknown key passes. An object with no marker passes as well.
    auto it = obj.find(kDupMarker);
    if (it == obj.end() || !it->is_array()) return std::nullopt;
    for (const auto& k : *it)
        for (auto name : known)
            if (k.is_string() && k.get<std::string>() == name) return std::string(name);
    return std::nullopt;
}

Result<PuntoAnotacion> read_one_point(const json& v) {
    PuntoAnotacion p;
    if (v.is_object()) {
        // Checked first, so a repeated x or y is refused even when every value given is a valid
        // number.
        if (auto dup = repeated_field(v, {"x", "y"})) return AppError::json("duplicate field `" + *dup + "`");
        auto x = v.find("x");
        if (x == v.end()) return AppError::json("missing field `x`");
        auto y = v.find("y");
        if (y == v.end()) return AppError::json("missing field `y`");
        auto fx = read_f32(*x, "x");
        if (!fx) return fx.take_error();
        auto fy = read_f32(*y, "y");
        if (!fy) return fy.take_error();
        p.x = *fx;
        p.y = *fy;
        return p;
    }
    if (v.is_array()) {
        // The array form is exactly [x, y]; [1, 2, 3] fails with length 3.
        if (v.size() != 2)
            return AppError::json("invalid length " + std::to_string(v.size()) +
                                  ", expected struct PuntoAnotacion with 2 elements");
        auto fx = read_f32(v[0], "x");
        if (!fx) return fx.take_error();
        auto fy = read_f32(v[1], "y");
        if (!fy) return fy.take_error();
        p.x = *fx;
        p.y = *fy;
        return p;
    }
    return AppError::json("invalid type: " + describe_json(v) + ", expected struct PuntoAnotacion");
}

// Stores value `v` into field `f` of `a`.
Status set_field(Anotacion& a, int f, const json& v) {
    // f must be 0..9, because it indexes kFields before the switch; the name only labels error
    // messages.
    const char* name = kFields[size_t(f)];
    switch (f) {
        case kKind: {
            auto s = read_string(v, name);
            if (!s) return s.take_error();
            a.kind = std::move(*s);
            return {};
        }
        case kX1:
        case kY1:
        case kX2:
        case kY2: {
            auto x = read_f32(v, name);
            if (!x) return x.take_error();
            (f == kX1 ? a.x1 : f == kY1 ? a.y1 : f == kX2 ? a.x2 : a.y2) = *x;
            return {};
        }
        case kColor:
        case kText: {
            auto s = read_string(v, name);
            if (!s) return s.take_error();
            (f == kColor ? a.color : a.text) = std::move(*s);
            return {};
        }
        case kPoints: {
            // Goes through the public read_point, so its errors name `points`.
            auto pts = read_point(v);
            if (!pts) return pts.take_error();
            a.points = std::move(*pts);
            return {};
        }
        case kSize:
        case kRotation: {
            auto x = read_opt_f32(v, name);
            if (!x) return x.take_error();
            (f == kSize ? a.size : a.rotation) = *x;
            return {};
        }
    }
    return {};
}

Result<Anotacion> read_one(const json& v) {
    Anotacion a;
    if (v.is_object()) {
        // Repeats are refused before any field is stored.
        if (auto dup = repeated_field(v, {"kind", "x1", "y1", "x2", "y2", "color", "text", "points", "size",
                                          "rotation"}))
            return AppError::json("duplicate field `" + *dup + "`");
        bool seen[10] = {};
        for (const auto& [key, val] : v.items()) {
            int f = annotation_field(key);
            // Unknown keys are skipped, not refused.
            if (f < 0) continue;
            QM_TRY(set_field(a, f, val));
            seen[f] = true;
        }
        // kind, x1, y1, x2 and y2 are required, while color, text, points, size and rotation keep
        // their defaults when absent. The loop relies on kKind..kY2 being the first five Field
        // values.
        for (int f = kKind; f <= kY2; ++f)
            if (!seen[f]) return AppError::json(std::string("missing field `") + kFields[size_t(f)] + "`");
        return a;
    }
    if (v.is_array()) {
        // Positional form: element i is field i of kFields, so the first five (kind and the
        // corners) are required, and a six-element array adds only color.
        if (v.size() < 5 || v.size() > 10)
            return AppError::json("invalid length " + std::to_string(v.size()) +
                                  ", expected struct Anotacion with 5 to 10 elements");
        for (size_t i = 0; i < v.size(); ++i) QM_TRY(set_field(a, int(i), v[i]));
        return a;
    }
    return AppError::json("invalid type: " + describe_json(v) + ", expected struct Anotacion");
}

}  // namespace

// Skips every leading '#', then needs exactly six characters read as three pairs; a bad pair gives
// kDefaultColor. Example: "##+f0a10" leaves "+f0a10", whose pairs "+f", "0a" and "10" give Rgb{15,
// 10, 16}.
Rgb parse_color(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == '#') ++i;
    std::string_view rest = text.substr(i);
    // Any other length, such as "#fff", falls back to the default.
    if (rest.size() != 6) return kDefaultColor;
    int c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = parse_pair(rest[size_t(2 * k)], rest[size_t(2 * k + 1)]);
        if (c[k] < 0) return kDefaultColor;
    }
    return Rgb{uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])};
}

// A linear search of kFields, so the index returned is a Field value.
int annotation_field(std::string_view key) {
    for (size_t i = 0; i < kFields.size(); ++i)
        if (key == kFields[i]) return int(i);
    return -1;
}

Result<std::vector<PuntoAnotacion>> read_point(const json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence", "points");
    std::vector<PuntoAnotacion> out;
    out.reserve(value.size());
    // Elements may mix the {x, y} and [x, y] forms; the first bad one fails the whole list.
    for (const auto& el : value) {
        auto p = read_one_point(el);
        if (!p) return p.take_error();
        out.push_back(*p);
    }
    return out;
}

Result<std::vector<Anotacion>> read_annotations(const json& value) {
    // On the first failing element, the elements already read are dropped.
    if (!value.is_array()) return AppError::json("invalid type: " + describe_json(value) + ", expected a sequence");
    std::vector<Anotacion> out;
    out.reserve(value.size());
    for (const auto& el : value) {
        auto a = read_one(el);
        if (!a) return a.take_error();
        out.push_back(std::move(*a));
    }
    return out;
}

Result<nlohmann::json> parse_noting_repeats(std::string_view json_text) {
    // Depth is checked on the raw text before parsing, so a deeply nested text is refused without
    // being built.
    if (json_depth::nests_deeper_than(json_text))
        return AppError::json("nested deeper than " + std::to_string(json_depth::kMaxRequestDepth) + " levels");
    // Every object notes the keys it repeated under kDupMarker.
    json_reader::Rules rules;
    // Every object notes its repeated keys instead of refusing them. The refusal comes later and
    // only for annotation and point fields.
    rules.repeats = [](json_reader::Class, std::string_view) { return json_reader::Repeats::Noted; };
    rules.note_key = kDupMarker;
    auto read = json_reader::read(json_text, rules);
    // A text the reader refuses is reported with the reader's own message.
    if (!read) return AppError::json(read.refusal->text);
    return std::move(read.value);
}

Result<std::vector<Anotacion>> read_annotations_text(std::string_view json_text) {
    auto value = parse_noting_repeats(json_text);
    if (!value) return value.take_error();
    return read_annotations(*value);
}

}  // namespace quilmark::encode::anotacion
