// The task record as JSON: the file's pretty text, the compact form of events
// and answers, and the strict reader of the file.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "ai_tasks/store.hpp"

namespace quilmark::ai_tasks {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ---- writing ----------------------------------------------------------------

// Appends the JSON text straight to one string, compact or two-space indented,
// byte for byte as nlohmann's dump writes the same values.
class Writer {
public:
    Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    // Raises the depth so that nested members are indented one more step, and marks the first
    // member so it gets no leading comma.
    void open(char bracket) {
        out_ += bracket;
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        --depth_;
        // An empty container closes with no newline, giving "[]" or "{}"; first_ turns false so
        // that the next sibling gets a comma.
        if (!first_ && pretty_) newline();
        out_ += bracket;
        first_ = false;
    }
    // Before each element of a list.
    void item() {
        if (!first_) out_ += ',';
        // In pretty mode each member starts on its own line at the current depth; compact output
        // has no spaces at all.
        if (pretty_) newline();
        first_ = false;
    }
    // Before each value of an object. Keys are plain ASCII.
    void key(std::string_view k) {
        item();
        out_ += '"';
        out_ += k;
        // Pretty output puts one space after the colon, compact output none.
        out_ += pretty_ ? "\": " : "\":";
    }

    void text(std::string_view s) {
        const size_t start = out_.size();
        // A failed escape is rolled back to start, so the partial text it wrote is dropped before
        // the fallback.
        if (!escape(s)) {
            // Not UTF-8 (a path from an odd folder name): written with U+FFFD
            // in place of the bad bytes rather than making the list unwritable.
            out_.resize(start);
            // The fallback has nlohmann escape the whole text again; its replace handler puts
            // U+FFFD in place of each bad byte sequence.
            out_ += ordered_json(std::string(s)).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        }
    }
    void maybe_text(const std::optional<std::string>& s) {
        if (s)
            text(*s);
        else
            out_ += "null";
    }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void number(uint32_t n) {
        char buf[16];
        // Sixteen characters hold the ten digits of the largest uint32_t.
        auto r = std::to_chars(buf, buf + sizeof buf, n);
        out_.append(buf, r.ptr);
    }

private:
    void newline() {
        out_ += '\n';
        out_.append(size_t(depth_) * 2, ' ');
    }

    // The quoted, escaped text; false (with a partial text written) when it
    // is not well-formed UTF-8.
    bool escape(std::string_view s) {
        out_ += '"';
        // Bytes that need no escape are not copied one by one: the run from `run` to i is appended
        // in one piece before each escape and at the end.
        size_t run = 0;  // start of the bytes not yet copied
        size_t i = 0;
        const auto* b = reinterpret_cast<const unsigned char*>(s.data());
        while (i < s.size()) {
            const unsigned char c = b[i];
            if (c >= 0x80) {
                const size_t n = utf8_length(b + i, s.size() - i);
                if (n == 0) return false;
                i += n;
                continue;
            }
            if (c >= 0x20 && c != '"' && c != '\\') {
                ++i;
                continue;
            }
            out_.append(s.data() + run, i - run);
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default: {
                    static constexpr char kHex[] = "0123456789abcdef";
                    const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
                    out_.append(u, sizeof u);
                }
            }
            run = ++i;
        }
        out_.append(s.data() + run, s.size() - run);
        out_ += '"';
        return true;
    }

    // The length of the well-formed UTF-8 sequence at p (lead byte >= 0x80),
    // or 0 when there is none: no overlong forms, surrogates or code points
    // past U+10FFFF.
    static size_t utf8_length(const unsigned char* p, size_t left) {
        const unsigned char c = p[0];
        auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
            return k < left && p[k] >= lo && p[k] <= hi;
        };
        // 0xc0 and 0xc1 are left out because they could only start overlong two-byte forms.
        if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
        if (c >= 0xe0 && c <= 0xef) {
            // After 0xe0 the second byte must be at least 0xa0 (no overlong forms); after 0xed it
            // must be at most 0x9f, so ED A0 80, the surrogate U+D800, is refused.
            const unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
            return cont(1, lo, hi) && cont(2) ? 3 : 0;
        }
        if (c >= 0xf0 && c <= 0xf4) {
            // After 0xf0 the second byte must be at least 0x90, and after 0xf4 at most 0x8f, which
            // keeps code points at or below U+10FFFF.
            const unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
            return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
        }
        return 0;
    }

    std::string& out_;
    bool pretty_;
    bool first_ = true;
    int depth_ = 0;
};

void write_box(Writer& w, const LayerBox& box) {
    w.open('{');
    // Each quad is written as a key followed by a list of its four numbers.
    for (auto [key, quad] : {std::pair{"absolute", &box.absolute}, std::pair{"normalized", &box.normalized}}) {
        w.key(key);
        w.open('[');
        for (uint32_t n : *quad) {
            w.item();
            w.number(n);
        }
        w.close(']');
    }
    w.close('}');
}

void write_layer(Writer& w, const AiLayer& l) {
    w.open('{');
    w.key("index");
    w.number(l.index);
    w.key("zIndex");
    w.number(l.z_index);
    w.key("name");
    w.text(l.name);
    w.key("description");
    w.text(l.description);
    w.key("width");
    w.number(l.width);
    w.key("height");
    w.number(l.height);
    w.key("boundingBox");
    if (l.bounding_box)
        write_box(w, *l.bounding_box);
    else
        w.maybe_text(std::nullopt);
    w.key("path");
    w.text(l.path);
    w.close('}');
}

void write_task(Writer& w, const AiTask& t) {
    w.open('{');
    w.key("id");
    w.text(t.id);
    w.key("ownerId");
    w.maybe_text(t.owner_id);
    w.key("status");
    w.text(t.status);
    w.key("createdAt");
    w.text(t.created_at);
    w.key("updatedAt");
    w.text(t.updated_at);
    w.key("originalPath");
    w.text(t.original_path);
    w.key("originalPaths");
    w.open('[');
    for (const auto& p : t.original_paths) {
        w.item();
        w.text(p);
    }
    w.close(']');
    w.key("multiImage");
    w.boolean(t.multi_image);
    w.key("outputRatio");
    w.text(t.output_ratio);
    w.key("promptProfile");
    w.text(t.prompt_profile);
    w.key("outputLanguage");
    w.text(t.output_language);
    w.key("resultPath");
    w.maybe_text(t.result_path);
    w.key("error");
    w.maybe_text(t.error);
    w.key("attempt");
    w.number(t.attempt);
    w.key("remoteJobId");
    w.maybe_text(t.remote_job_id);
    w.key("recoverable");
    w.boolean(t.recoverable);
    w.key("pendingRegeneration");
    w.boolean(t.pending_regeneration);
    w.key("layerDecomposition");
    w.boolean(t.layer_decomposition);
    w.key("layers");
    w.open('[');
    for (const auto& l : t.layers) {
        w.item();
        write_layer(w, l);
    }
    w.close(']');
    w.close('}');
}

// Room for one task's keys, punctuation and indentation besides its texts.
size_t size_hint(const AiTask& t) {
    // The 640 bytes cover the keys, punctuation and indentation of one task; the loops below add
    // the texts of its optional fields, paths and layers.
    size_t n = 640 + t.id.size() + t.status.size() + t.created_at.size() + t.updated_at.size() + t.original_path.size() +
               t.output_ratio.size() + t.prompt_profile.size() + t.output_language.size();
    for (const auto* o : {&t.owner_id, &t.result_path, &t.error, &t.remote_job_id})
        if (*o) n += (*o)->size();
    for (const auto& p : t.original_paths) n += p.size() + 8;
    for (const auto& l : t.layers) n += 640 + l.name.size() + l.description.size() + l.path.size();
    return n;
}

std::string write_list(const std::vector<AiTask>& tasks, bool pretty) {
    std::string out;
    // The two bytes are the outer brackets of the list.
    size_t hint = 2;
    for (const auto& t : tasks) hint += size_hint(t);
    out.reserve(hint);
    Writer w(out, pretty);
    w.open('[');
    for (const auto& t : tasks) {
        w.item();
        write_task(w, t);
    }
    w.close(']');
    return out;
}

// ---- reading ----------------------------------------------------------------

AppError bad(const std::string& what) { return AppError::json(what); }

// What a key's value must be, and so which error a wrong one gives.
enum class Kind : uint8_t { Text, OptText, Bool, U32, TextList, Layers, Box, Quad };

struct Field {
    std::string_view key;
    Kind kind;
    bool required;
};

// In the order the fields are checked: the first failing one names the error.
constexpr Field kTaskFields[] = {
    {"id", Kind::Text, true},
    {"ownerId", Kind::OptText, false},
    {"status", Kind::Text, true},
    {"createdAt", Kind::Text, true},
    {"updatedAt", Kind::Text, true},
    {"originalPath", Kind::Text, true},
    {"originalPaths", Kind::TextList, false},
    {"multiImage", Kind::Bool, false},
    {"outputRatio", Kind::Text, false},
    {"promptProfile", Kind::Text, false},
    {"outputLanguage", Kind::Text, false},
    {"resultPath", Kind::OptText, false},
    {"error", Kind::OptText, false},
    {"attempt", Kind::U32, true},
    {"remoteJobId", Kind::OptText, false},
    {"recoverable", Kind::Bool, false},
    {"pendingRegeneration", Kind::Bool, false},
    {"layerDecomposition", Kind::Bool, false},
    {"layers", Kind::Layers, false},
};
constexpr Field kLayerFields[] = {
    {"index", Kind::U32, true},        {"zIndex", Kind::U32, true}, {"name", Kind::Text, true},
    {"description", Kind::Text, true}, {"width", Kind::U32, true},  {"height", Kind::U32, true},
    {"boundingBox", Kind::Box, false}, {"path", Kind::Text, true},
};
constexpr Field kBoxFields[] = {{"absolute", Kind::Quad, true}, {"normalized", Kind::Quad, true}};

// These are positions in the field tables: originalPaths and layers in kTaskFields, boundingBox in
// kLayerFields, used to rank errors found inside those values.
constexpr int kOriginalPaths = 6, kLayers = 18, kBoundingBox = 6;

std::string wrong_value(const Field& f) {
    const std::string k(f.key);
    switch (f.kind) {
        case Kind::Text:
        case Kind::OptText: return "invalid type for `" + k + "`: expected a string";
        case Kind::Bool: return "invalid type for `" + k + "`: expected a boolean";
        case Kind::U32: return "invalid value for `" + k + "`: expected an unsigned 32-bit integer";
        case Kind::TextList:
        case Kind::Layers: return "invalid type for `" + k + "`: expected a list";
        case Kind::Box: return "invalid type for `" + k + "`: expected an object";
        case Kind::Quad: return "invalid value for `" + k + "`: expected 4 integers";
    }
    return {};
}

// The keys of one object, to find one given twice. Most objects have a few
// keys, so a list is searched; a large unknown one moves to a hash set.
class KeySet {
public:
    void clear() {
        list_.clear();
        set_.clear();
    }
    // False when the key was there already.
    bool insert(const std::string& key) {
        // While the set is empty, a key is looked up in the short list; the 33rd distinct key
        // copies the list into the set, and every later key goes to the set only.
        if (set_.empty()) {
            if (std::find(list_.begin(), list_.end(), key) != list_.end()) return false;
            if (list_.size() < 32) {
                list_.push_back(key);
                return true;
            }
            set_.insert(list_.begin(), list_.end());
        }
        return set_.insert(key).second;
    }

private:
    std::vector<std::string> list_;
    std::unordered_set<std::string> set_;
};

// A SAX handler filling the tasks as the text is parsed, without a document.
// It never stops the parse early: a syntax error anywhere in the text comes
// first, then a key given twice anywhere, then the first task (in the order
// of its fields' checks) that does not fit.
class TaskListReader {
public:
    using string_t = json::string_t;

    // Each handler stores its value in one of the members below and passes the value's kind on;
    // every handler returns true, so the parse runs to the end of the text.
    bool null() { return value(Value::Null); }
    bool boolean(bool b) {
        bool_ = b;
        return value(Value::Bool);
    }
    // Negative integers, floats and binary values all become Number, which fits no field kind, so
    // they give a type error.
    bool number_integer(json::number_integer_t) { return value(Value::Number); }
    bool number_unsigned(json::number_unsigned_t n) {
        unsigned_ = n;
        return value(Value::Unsigned);
    }
    bool number_float(json::number_float_t, const string_t&) { return value(Value::Number); }
    bool string(string_t& s) {
        string_ = &s;
        return value(Value::String);
    }
    bool binary(json::binary_t&) { return value(Value::Number); }
    bool start_object(std::size_t) { return value(Value::Object); }
    bool start_array(std::size_t) { return value(Value::Array); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    // Once a duplicate is found, later keys are ignored. A known field is marked by its bit in
    // seen and becomes the current field; an unknown key gets current -1 so its value is skipped,
    // and it is kept in keys, so a repeated unknown key is also reported.
    bool key(string_t& k) {
        Frame& f = top();
        if (!duplicate_.empty()) return true;
        if (const Field* fields = fields_of(f.kind)) {
            const size_t n = field_count(f.kind);
            for (size_t i = 0; i < n; ++i) {
                if (fields[i].key != k) continue;
                if (f.seen & (1u << i)) duplicate_ = k;
                f.seen |= 1u << i;
                f.current = int(i);
                return true;
            }
            f.current = -1;
        }
        if (!f.keys.insert(k)) duplicate_ = k;
        return true;
    }
    // Returning false here makes sax_parse return false, which parse_tasks turns into its syntax
    // error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // The order of the checks gives the precedence: a duplicate key first, then a text that is not
    // a list, then the first task that does not fit.
    Result<std::vector<AiTask>> result() && {
        if (!duplicate_.empty()) return bad("duplicate field `" + duplicate_ + "`");
        if (not_a_list_) return bad("invalid type: expected a list of tasks");
        if (!error_.empty()) return bad(error_);
        return std::move(tasks_);
    }

private:
    enum class Value : uint8_t { Null, Bool, Unsigned, Number, String, Object, Array };
    enum class FrameKind : uint8_t { Top, TaskList, Task, TextList, LayerList, Layer, Box, Quad, Skip };

    struct Frame {
        FrameKind kind = FrameKind::Top;
        int current = -1;       // the field whose value comes next, -1 for an unknown key
        uint32_t seen = 0;      // the known fields given
        // 99 is above every field index, so it means that no error has been noted yet.
        int error_field = 99;   // the first failing field in check order, with its error
        std::string error;
        KeySet keys;            // the unknown keys given
        size_t count = 0;       // a quad's values
        bool bad_number = false;
    };

    static const Field* fields_of(FrameKind k) {
        switch (k) {
            case FrameKind::Task: return kTaskFields;
            case FrameKind::Layer: return kLayerFields;
            case FrameKind::Box: return kBoxFields;
            default: return nullptr;
        }
    }
    static size_t field_count(FrameKind k) {
        switch (k) {
            case FrameKind::Task: return std::size(kTaskFields);
            case FrameKind::Layer: return std::size(kLayerFields);
            case FrameKind::Box: return std::size(kBoxFields);
            default: return 0;
        }
    }
    static const char* type_name(FrameKind k) {
        return k == FrameKind::Task ? "a task" : k == FrameKind::Layer ? "a layer" : "boundingBox";
    }

    Frame& top() { return frames_[depth_ - 1]; }
    Frame& parent(size_t up = 1) { return frames_[depth_ - 1 - up]; }

    // Frames are reused rather than freed, so each field is reset here; a reused KeySet keeps its
    // storage.
    void push(FrameKind kind) {
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& f = frames_[depth_++];
        f.kind = kind;
        f.current = -1;
        f.seen = 0;
        f.error_field = 99;
        f.error.clear();
        f.keys.clear();
        f.count = 0;
        f.bad_number = false;
    }
    // A value of no use: an object or list in it is still read for its keys.
    bool skip(Value v) {
        if (v == Value::Object || v == Value::Array) push(FrameKind::Skip);
        return true;
    }
    // Only an error at a lower field index replaces the one held, so the error follows the order
    // of the table, not the order of the text: a missing `id` (0) wins over a bad layer (18).
    static void note(Frame& f, int field, std::string error) {
        if (field < f.error_field) {
            f.error_field = field;
            f.error = std::move(error);
        }
    }
    bool stopped() const { return !duplicate_.empty() || not_a_list_ || !error_.empty(); }

    AiTask& task() { return tasks_.back(); }
    AiLayer& layer() { return tasks_.back().layers.back(); }

    // The first value decides the form: anything but a list sets not_a_list_ and is read on only
    // for syntax and duplicates.
    bool value(Value v) {
        if (depth_ == 0) {
            if (v != Value::Array) {
                not_a_list_ = true;
                return skip(v);
            }
            push(FrameKind::TaskList);
            return true;
        }
        Frame& f = top();
        switch (f.kind) {
            case FrameKind::TaskList:
                // Once a task has failed, later tasks are still parsed for syntax and duplicate
                // keys, but not filled.
                if (stopped()) return skip(v);
                if (v != Value::Object) {
                    error_ = "invalid type for a task: expected an object";
                    return skip(v);
                }
                tasks_.emplace_back();
                push(FrameKind::Task);
                return true;
            case FrameKind::Task:
            case FrameKind::Layer:
            case FrameKind::Box:
                // The value of an unknown key is skipped, as is every value once the reader has
                // stopped.
                if (f.current < 0 || stopped()) return skip(v);
                return field_value(f, v);
            case FrameKind::TextList:
                if (v == Value::String) {
                    // string_ points to the parser's string, which is only good during this call,
                    // so it is copied here.
                    task().original_paths.push_back(*string_);
                    return true;
                }
                // The parent of a TextList frame is the Task frame, whose error is ranked at the
                // originalPaths position.
                note(parent(), kOriginalPaths, "invalid type for `originalPaths`: expected a string");
                return skip(v);
            case FrameKind::LayerList:
                if (v == Value::Object) {
                    task().layers.emplace_back();
                    push(FrameKind::Layer);
                    return true;
                }
                note(parent(), kLayers, "invalid type for a layer: expected an object");
                return skip(v);
            case FrameKind::Quad: {
                // count also goes up past four and on bad values, so end() can tell a list of the
                // wrong length. The box was put in place when its Box frame was pushed, and
                // current 0 or 1 picks absolute or normalized.
                const size_t i = f.count++;
                if (v == Value::Unsigned && unsigned_ <= std::numeric_limits<uint32_t>::max()) {
                    if (i < 4) {
                        auto& box = *layer().bounding_box;
                        (f.current == 0 ? box.absolute : box.normalized)[i] = static_cast<uint32_t>(unsigned_);
                    }
                } else {
                    f.bad_number = true;
                }
                // A nested list or object inside a quad is pushed as a Skip frame; a scalar just
                // returns.
                return skip(v);
            }
            default: return skip(v);
        }
    }

    // A list or object field pushes its own frame and returns; its errors are noted when that
    // frame ends. A scalar that does not fit notes this field's error and is skipped.
    bool field_value(Frame& f, Value v) {
        const int i = f.current;
        const Field& field = fields_of(f.kind)[i];
        bool fits = false;
        switch (field.kind) {
            case Kind::Text:
                if (v == Value::String) {
                    fits = true;
                    *text_of(f.kind, i) = *string_;
                }
                break;
            case Kind::OptText:
                if (v == Value::String) {
                    fits = true;
                    *optional_text_of(i) = *string_;
                } else if (v == Value::Null) {
                    fits = true;
                    optional_text_of(i)->reset();
                }
                break;
            case Kind::Bool:
                if (v == Value::Bool) {
                    fits = true;
                    *bool_of(i) = bool_;
                }
                break;
            case Kind::U32:
                if (v == Value::Unsigned && unsigned_ <= std::numeric_limits<uint32_t>::max()) {
                    fits = true;
                    *u32_of(f.kind, i) = static_cast<uint32_t>(unsigned_);
                }
                break;
            case Kind::TextList:
                if (v == Value::Array) {
                    task().original_paths.clear();
                    push(FrameKind::TextList);
                    return true;
                }
                break;
            case Kind::Layers:
                if (v == Value::Array) {
                    task().layers.clear();
                    push(FrameKind::LayerList);
                    return true;
                }
                break;
            case Kind::Box:
                if (v == Value::Null) {
                    fits = true;
                    layer().bounding_box.reset();
                } else if (v == Value::Object) {
                    layer().bounding_box.emplace();
                    push(FrameKind::Box);
                    return true;
                }
                break;
            case Kind::Quad:
                if (v == Value::Array) {
                    // The new Quad frame takes the box's current field, so it knows which of the
                    // two quads to fill.
                    const int which = f.current;
                    push(FrameKind::Quad);
                    top().current = which;
                    return true;
                }
                break;
        }
        if (!fits) note(f, i, wrong_value(field));
        return skip(v);
    }

    // The index is the field's position in its table: for a layer, 2 is name, 3 is description and
    // the only other text, 7, is path; for a task, 10, outputLanguage, is the only text index left
    // to the default.
    std::string* text_of(FrameKind k, int i) {
        if (k == FrameKind::Layer) {
            AiLayer& l = layer();
            return i == 2 ? &l.name : i == 3 ? &l.description : &l.path;
        }
        AiTask& t = task();
        switch (i) {
            case 0: return &t.id;
            case 2: return &t.status;
            case 3: return &t.created_at;
            case 4: return &t.updated_at;
            case 5: return &t.original_path;
            case 8: return &t.output_ratio;
            case 9: return &t.prompt_profile;
            default: return &t.output_language;
        }
    }
    std::optional<std::string>* optional_text_of(int i) {
        AiTask& t = task();
        // Index 14, remoteJobId, is the only optional text left to the last choice.
        return i == 1 ? &t.owner_id : i == 11 ? &t.result_path : i == 12 ? &t.error : &t.remote_job_id;
    }
    bool* bool_of(int i) {
        AiTask& t = task();
        // Index 17, layerDecomposition, is the only boolean left to the last choice.
        return i == 7 ? &t.multi_image : i == 15 ? &t.recoverable : i == 16 ? &t.pending_regeneration : &t.layer_decomposition;
    }
    uint32_t* u32_of(FrameKind k, int i) {
        // attempt is the only U32 field of a task; for a layer, 5, height, is the last choice.
        if (k == FrameKind::Task) return &task().attempt;
        AiLayer& l = layer();
        return i == 0 ? &l.index : i == 1 ? &l.z_index : i == 4 ? &l.width : &l.height;
    }

    bool end() {
        Frame& f = top();
        switch (f.kind) {
            case FrameKind::Task:
            case FrameKind::Layer:
            case FrameKind::Box: {
                // Once the reader has stopped, a task that ends is not checked further, so error_
                // keeps the first failing task.
                if (stopped() && f.kind == FrameKind::Task) break;
                const Field* fields = fields_of(f.kind);
                const int n = int(field_count(f.kind));
                // Only fields before the noted error are checked, since only those could replace
                // it; the first missing one is enough because any later one has a higher index.
                for (int i = 0; i < n && i < f.error_field; ++i) {
                    if (fields[i].required && !(f.seen & (1u << i))) {
                        note(f, i, "missing field `" + std::string(fields[i].key) + "` in " + type_name(f.kind));
                        break;
                    }
                }
                if (f.error_field == 99) break;
                // A task's error becomes the reader's error. A layer's error counts as an error of
                // its task's layers field, two frames up past the LayerList frame; a box's error
                // counts as its layer's boundingBox field.
                if (f.kind == FrameKind::Task)
                    error_ = std::move(f.error);
                else if (f.kind == FrameKind::Layer)
                    note(parent(2), kLayers, std::move(f.error));
                else
                    note(parent(), kBoundingBox, std::move(f.error));
                break;
            }
            case FrameKind::Quad: {
                Frame& box = parent();
                const Field& field = kBoxFields[f.current];
                // A quad with more or fewer than four values gives the "expected 4 integers"
                // error; one with four values that are not all uint32_t gives the integer error.
                if (f.count != 4)
                    note(box, f.current, wrong_value(field));
                else if (f.bad_number)
                    note(box, f.current, "invalid value for `" + std::string(field.key) + "`: expected an unsigned 32-bit integer");
                break;
            }
            default: break;
        }
        // Every frame kind pops here, Skip and list frames included, which keeps depth_ in step
        // with the nesting of the text.
        --depth_;
        return true;
    }

    std::vector<Frame> frames_;
    size_t depth_ = 0;
    std::vector<AiTask> tasks_;
    std::string duplicate_;
    bool not_a_list_ = false;
    std::string error_;  // the first task that does not fit
    // The value being given.
    bool bool_ = false;
    uint64_t unsigned_ = 0;
    string_t* string_ = nullptr;
};

}  // namespace

Result<std::vector<AiTask>> parse_tasks(std::string_view text) {
    TaskListReader reader;
    // The reader's result is only asked for after a parse with no syntax errors.
    if (!json::sax_parse(text.begin(), text.end(), &reader)) return bad("the task list is not valid JSON");
    return std::move(reader).result();
}

// The file is written indented; the compact forms below are for single tasks and lists sent
// elsewhere.
std::string write_tasks_file(const std::vector<AiTask>& tasks) { return write_list(tasks, true); }

std::string write_task_json(const AiTask& task) {
    std::string out;
    out.reserve(size_hint(task));
    Writer w(out, false);
    write_task(w, task);
    return out;
}

std::string write_tasks_json(const std::vector<AiTask>& tasks) { return write_list(tasks, false); }

std::string format_rfc3339(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(at.time_since_epoch());
    // floor rounds toward negative infinity, so for a time before the epoch the seconds go down
    // and the nanoseconds stay from 0 to 999999999.
    auto secs = floor<seconds>(since);
    const int64_t nanos = (since - secs).count();
    const std::time_t whole = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    // gmtime_r breaks the whole seconds into UTC fields for strftime.
    gmtime_r(&whole, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    char frac[32] = "";
    // The fraction uses the fewest digits out of 3, 6 and 9 that keep it exact: 1.5 s gives
    // ".500", 123456 ns gives ".000123456", and whole seconds get no fraction.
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
