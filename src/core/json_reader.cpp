#include "core/json_reader.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

namespace quilmark::json_reader {

namespace {

using json = nlohmann::json;

thread_local size_t texts_read = 0;

// The events of nlohmann's parser, building a value as its DOM parser does
// (a stack of the open containers) but only where the rules keep it.
class Builder {
public:
    Builder(json& root, const Rules& rules) : root_(root), rules_(rules) {}

    bool null() { return place(nullptr); }
    bool boolean(bool v) { return place(v); }
    bool number_integer(json::number_integer_t v) { return place(v); }
    bool number_unsigned(json::number_unsigned_t v) { return place(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return place(v); }
    bool string(json::string_t& v) { return place(std::move(v)); }
    bool binary(json::binary_t& v) { return place(json::binary_t(std::move(v))); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& k) {
        if (refusal_) return true;
        Frame& f = frames_.back();
        const Repeats r = rules_.repeats ? rules_.repeats(f.cls, k) : Repeats::Allowed;
        if (r != Repeats::Allowed && !f.seen.insert(k).second) {
            if (r == Repeats::Refused) {
                refuse(Refusal::Why::RepeatedKey, k);
                return true;
            }
            f.noted.push_back(k);
        }
        f.key_kept = !rules_.keeps || rules_.keeps(f.cls, k);
        if (rules_.classify) f.key.assign(k);
        member_ = f.value && f.key_kept ? &f.value->get_ref<json::object_t&>()[k] : nullptr;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& e) {
        syntax_error_ = e.what();
        return false;
    }

    // The outcome once the parser has finished.
    std::optional<Refusal> refusal() const {
        if (syntax_error_) return Refusal{Refusal::Why::Syntax, *syntax_error_};
        return refusal_;
    }

private:
    struct Frame {
        json* value = nullptr;  // none when skipped
        Class cls = kPlain;
        bool object = false;
        bool key_kept = true;
        std::string key;                       // the current member's name, when classes are asked
        std::unordered_set<std::string> seen;  // keys whose repeats matter
        std::vector<std::string> noted;
    };

    // Where the next value goes: none when it is skipped.
    json* slot() {
        if (frames_.empty()) return &root_;
        Frame& f = frames_.back();
        if (!f.value) return nullptr;
        if (f.object) return f.key_kept ? member_ : nullptr;
        auto& array = f.value->get_ref<json::array_t&>();
        array.emplace_back();
        return &array.back();
    }

    template <class V>
    bool place(V&& v) {
        if (refusal_) return true;
        if (json* s = slot()) *s = json(std::forward<V>(v));
        return true;
    }

    bool open(bool object) {
        if (refusal_) return true;
        const size_t depth = frames_.size();
        if (depth >= rules_.max_depth) {
            refuse(Refusal::Why::TooDeep, {});
            return true;
        }
        Class cls = kPlain;
        if (rules_.classify) {
            Opening at{depth, object, true, kPlain, false, {}};
            if (!frames_.empty()) {
                const Frame& parent = frames_.back();
                at.at_root = false;
                at.parent = parent.cls;
                at.in_object = parent.object;
                if (parent.object) at.key = parent.key;
            }
            cls = rules_.classify(at);
        }
        json* value = slot();
        if (value) *value = object ? json::value_t::object : json::value_t::array;
        Frame& f = frames_.emplace_back();
        f.value = value;
        f.cls = cls;
        f.object = object;
        return true;
    }

    bool close() {
        if (refusal_) return true;
        Frame& f = frames_.back();
        if (f.value && !f.noted.empty()) f.value->get_ref<json::object_t&>()[rules_.note_key] = std::move(f.noted);
        frames_.pop_back();
        return true;
    }

    // Nothing more is built; the parser still reads on, so that a syntax
    // error later in the text is what the caller hears.
    void refuse(Refusal::Why why, std::string text) {
        refusal_ = Refusal{why, std::move(text)};
        frames_.clear();
        member_ = nullptr;
        root_ = json();
    }

    json& root_;
    const Rules& rules_;
    std::vector<Frame> frames_;
    json* member_ = nullptr;  // the kept member the next value of the top object fills
    std::optional<Refusal> refusal_;
    std::optional<std::string> syntax_error_;
};

}  // namespace

Read read(std::string_view text, const Rules& rules) {
    ++texts_read;
    Read out;
    Builder builder(out.value, rules);
    json::sax_parse(text.begin(), text.end(), &builder);
    out.refusal = builder.refusal();
    if (out.refusal) out.value = json::value_t::discarded;
    return out;
}

size_t texts_read_on_this_thread() { return texts_read; }

}  // namespace quilmark::json_reader
