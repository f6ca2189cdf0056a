#pragma once
// One strict JSON reader for texts from outside (service replies, request
// bodies, files), in time linear in the text however it is shaped.
//
// It parses as nlohmann::json::parse does (strict, no comments, trailing
// text an error, invalid UTF-8 refused, numbers kept as integer, unsigned
// or floating point, the last value of a repeated key kept) and builds only
// what its caller keeps. On the way it can:
//   - name each container as it opens (a class of the caller's own, from
//     where the container sits), so that rules apply to "records";
//   - skip the values of members a class does not keep (never built, their
//     depth still counted);
//   - refuse or note repeated keys per object, one hash look-up per key;
//   - refuse any container that opens too deep.
// A syntax error always wins over a refusal: the whole text is read either
// way, building nothing once it is refused.
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quilmark::json_reader {

// A caller's name for a kind of container; 0 is "nothing in particular".
using Class = int;
inline constexpr Class kPlain = 0;

// Where a container opens.
struct Opening {
    size_t depth = 0;          // 0 for the root
    bool object = false;       // an object opens (else an array)
    bool at_root = true;       // no parent
    Class parent = kPlain;     // the parent's class (kPlain at the root)
    bool in_object = false;    // the parent is an object: the container is a member's value
    std::string_view key;      // that member's name (empty otherwise)
};

enum class Repeats {
    Allowed,  // the last value wins, nothing else happens
    Refused,  // the text is refused, naming the key
    Noted,    // the object gets the key under Rules::note_key when it closes
};

struct Rules {
    // A container opening at this depth or deeper refuses the text (the
    // root is at depth 0, so 1 allows no container inside the root).
    size_t max_depth = std::numeric_limits<size_t>::max();
    // The class of each opening container; unset, every container is kPlain.
    std::function<Class(const Opening&)> classify;
    // Whether a member of an object of a class is kept; unset, all are.
    std::function<bool(Class object, std::string_view key)> keeps;
    // What a key given twice in an object of a class means; unset, Allowed.
    // Asked for every key, kept or skipped.
    std::function<Repeats(Class object, std::string_view key)> repeats;
    // The member under which an object lists its Noted keys (a JSON array of
    // the names, one entry per repetition). Choose a name no JSON text can
    // hold, such as invalid UTF-8.
    std::string note_key;
};

struct Refusal {
    enum class Why { Syntax, TooDeep, RepeatedKey };
    Why why = Why::Syntax;
    // Syntax: the text nlohmann::json::parse's exception would carry (what()).
    // RepeatedKey: the first key refused. TooDeep: empty.
    std::string text;
    bool operator==(const Refusal&) const = default;
};

struct Read {
    nlohmann::json value;            // discarded when refused
    std::optional<Refusal> refusal;  // the first refusal, or the syntax error
    explicit operator bool() const { return !refusal; }
};

Read read(std::string_view text, const Rules& rules = {});

// How many texts read() has read on the calling thread: lets the tests of
// a module see its readers go through here.
size_t texts_read_on_this_thread();

}  // namespace quilmark::json_reader
