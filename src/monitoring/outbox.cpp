/*
 * Converts the outbox between memory and JSON and supplies the worker's helpers: UUID normalizing,
 * the upload body, removing delivered events and RFC 3339 timestamps. The file is written with
 * insertion-ordered JSON so members keep a fixed order, while the readers accept objects keyed by
 * name or arrays read by position through `member`. Reading is all-or-nothing: one bad seen day or
 * pending entry rejects the whole outbox.
 */
#include "monitoring/outbox.hpp"

#include <cctype>
#include <ctime>

#include "paths/paths.hpp"
#include "storage/storage.hpp"

namespace quilmark::monitoring {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

Outbox new_outbox() {
    Outbox o;
    o.installation = paths::new_uuid();
    return o;
}

namespace {

// Looks up `key` in an object or `index` in an array, so an event reads the same from either form;
// another type, a missing key or an index past the end gives null.
const json* member(const json& v, const char* key, size_t index) {
    if (v.is_object()) {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    }
    if (v.is_array()) return index < v.size() ? &v[index] : nullptr;
    return nullptr;
}

bool read_text(const json* v, std::string& out) {
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

// Absent or null is absent; a text is present; anything else fails.
bool read_optional_text(const json* v, std::optional<std::string>& out) {
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly `n` decimal digits at `pos`; fails when the text is too short or a character is
// not a digit.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// One event's fields; `J` decides the key order (insertion or lexicographic).
template <class J>
J event_object(const Event& e) {
    J o;
    o["id"] = e.id;
    o["installation"] = e.installation;
    o["kind"] = e.kind;
    o["occurred_at"] = e.occurred_at;
    o["platform"] = e.platform;
    o["version"] = e.version;
    // Absent optional fields are left out rather than written as null; read_event accepts both.
    if (e.job_id) o["job_id"] = *e.job_id;
    if (e.attempt) o["attempt"] = *e.attempt;
    return o;
}

}  // namespace

ojson event_json(const Event& e) { return event_object<ojson>(e); }

std::string outbox_json(const Outbox& outbox) {
    ojson o;
    o["installation"] = outbox.installation;
    o["seen"] = ojson::array();
    for (const SeenDay& s : outbox.seen) {
        // Each seen day is stored as the pair [day, user or null], the form read_seen expects.
        o["seen"].push_back(ojson::array({ojson(s.day), s.user_id ? ojson(*s.user_id) : ojson(nullptr)}));
    }
    o["pending"] = ojson::array();
    for (const Pending& p : outbox.pending) {
        ojson entry;
        entry["actor"] = p.actor ? ojson(*p.actor) : ojson(nullptr);
        entry["event"] = event_json(p.event);
        o["pending"].push_back(std::move(entry));
    }
    return o.dump();
}

std::optional<std::string> normalize_uuid(std::string_view t) {
    // A URN form is exactly 45 characters with the prefix all lower- or all upper-case; stripping
    // it leaves 36 for the checks below.
    if (t.size() == 45 && (t.substr(0, 9) == "urn:uuid:" || t.substr(0, 9) == "URN:UUID:")) t.remove_prefix(9);
    // A braced form is 38 characters; without the braces it is also 36.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    std::string hex;
    if (t.size() == 36) {
        for (size_t i = 0; i < 36; ++i) {
            // Hyphens must sit exactly at 8, 13, 18 and 23 and nowhere else; the other 32
            // characters are collected for the hex check.
            const bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash_pos != (t[i] == '-')) return std::nullopt;
            if (!dash_pos) hex.push_back(t[i]);
        }
    } else if (t.size() == 32) {
        hex = std::string(t);
    } else {
        return std::nullopt;
    }
    std::string out;
    for (size_t i = 0; i < 32; ++i) {
        if (hex_value(hex[i]) < 0) return std::nullopt;
        // Hyphens go back before hex digits 8, 12, 16 and 20, so a plain 32-digit form comes out
        // 8-4-4-4-12, with upper-case digits lowered.
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i]))));
    }
    return out;
}

std::optional<Event> read_event(const json& v) {
    // As an array, the order is id, installation, kind, occurred_at, platform, version, job_id,
    // attempt; the first six must be strings.
    if (!v.is_object() && !v.is_array()) return std::nullopt;
    Event e;
    if (!read_text(member(v, "id", 0), e.id) || !read_text(member(v, "installation", 1), e.installation) ||
        !read_text(member(v, "kind", 2), e.kind) || !read_text(member(v, "occurred_at", 3), e.occurred_at) ||
        !read_text(member(v, "platform", 4), e.platform) || !read_text(member(v, "version", 5), e.version)) {
        return std::nullopt;
    }
    if (!read_optional_text(member(v, "job_id", 6), e.job_id)) return std::nullopt;
    if (const json* a = member(v, "attempt", 7); a && !a->is_null()) {
        // The attempt must be a non-negative integer that fits in 32 bits; a negative, fractional
        // or larger number rejects the event.
        if (!a->is_number_unsigned() || a->get<uint64_t>() > UINT32_MAX) return std::nullopt;
        e.attempt = static_cast<uint32_t>(a->get<uint64_t>());
    }
    return e;
}

std::optional<SeenDay> read_seen(const json& v) {
    // A seen day must be exactly a pair; a longer array fails even when its first two items are
    // valid.
    if (!v.is_array() || v.size() != 2) return std::nullopt;
    SeenDay s;
    if (!read_text(&v[0], s.day) || !read_optional_text(&v[1], s.user_id)) return std::nullopt;
    return s;
}

std::optional<Outbox> read_outbox(std::string_view bytes) {
    json v = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (v.is_discarded() || (!v.is_object() && !v.is_array())) return std::nullopt;
    Outbox o;
    std::string installation;
    if (!read_text(member(v, "installation", 0), installation)) return std::nullopt;
    auto uuid = normalize_uuid(installation);
    // An installation that is not a UUID fails the whole outbox; a valid one is kept lower-case
    // hyphenated.
    if (!uuid) return std::nullopt;
    o.installation = *uuid;
    const json* seen = member(v, "seen", 1);
    const json* pending = member(v, "pending", 2);
    if (!seen || !seen->is_array() || !pending || !pending->is_array()) return std::nullopt;
    for (const json& s : *seen) {
        auto day = read_seen(s);
        if (!day) return std::nullopt;
        o.seen.push_back(std::move(*day));
    }
    for (const json& p : *pending) {
        // A pending entry is [actor, event] or {actor, event}; a missing event fails, while a
        // missing actor reads as absent.
        if (!p.is_object() && !p.is_array()) return std::nullopt;
        Pending entry;
        if (!read_optional_text(member(p, "actor", 0), entry.actor)) return std::nullopt;
        const json* ev = member(p, "event", 1);
        if (!ev) return std::nullopt;
        auto event = read_event(*ev);
        if (!event) return std::nullopt;
        entry.event = std::move(*event);
        o.pending.push_back(std::move(entry));
    }
    return o;
}

// Each event's keys come out sorted: attempt, id, installation, job_id, kind, occurred_at,
// platform, version.
json events_json(const std::vector<Event>& batch) {
    json out = json::array();
    for (const Event& e : batch) {
        out.push_back(event_object<json>(e));  // std::map keys: lexicographic order
    }
    return out;
}

std::string upload_body(const std::vector<Event>& batch) {
    json body;
    body["environment"] = "production";
    body["events"] = events_json(batch);
    return body.dump();
}

// Drops every pending entry whose event id is in `ids`; the rest keep their order.
void remove_sent(std::vector<Pending>& pending, const std::vector<std::string>& ids) {
    std::erase_if(pending, [&](const Pending& p) {
        for (const auto& id : ids) {
            if (p.event.id == id) return true;
        }
        return false;
    });
}

// Two absent actors match, so anonymous entries group together; an absent actor never matches a
// present user id.
bool same_actor(const Pending& entry, const std::optional<std::string>& user_id) { return entry.actor == user_id; }

Status write_outbox(const fs::path& data_dir, const fs::path& outbox_path, const Outbox& outbox) {
    QM_TRY(paths::make_private_dirs(data_dir));
    return storage::write_atomic(outbox_path, outbox_json(outbox));
}

std::string timestamp_text(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Division truncates toward zero, so before the epoch the fraction is made non-negative: -1.5
    // s gives secs -1 and frac -500000000, then secs -2 and frac 500000000.
    const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    long long secs = ns / 1000000000;
    long long frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        secs -= 1;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (frac != 0) {
        char f[16];
        // Uses the shortest of 3, 6 or 9 digits that shows the fraction exactly: 500000000 ns
        // gives ".500", 123456000 gives ".123456", 1500 gives ".000001500"; whole seconds get
        // none.
        if (frac % 1000000 == 0) {
            std::snprintf(f, sizeof f, ".%03lld", frac / 1000000);
        } else if (frac % 1000 == 0) {
            std::snprintf(f, sizeof f, ".%06lld", frac / 1000);
        } else {
            std::snprintf(f, sizeof f, ".%09lld", frac);
        }
        out += f;
    }
    return out + "Z";
}

std::optional<std::chrono::system_clock::time_point> parse_timestamp(std::string_view s) {
    int y, mo, d, h, mi, se;
    // Needs at least 20 characters, separators at fixed positions, and T, t or a space between
    // date and time.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
        return std::nullopt;
    }
    // A second of 60 passes; timegm carries it into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    size_t pos = 19;
    long long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Only the first nine fraction digits count and the rest are skipped; shorter
            // fractions are scaled up, so ".5" becomes 500000000 ns.
            if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0) return std::nullopt;
        for (size_t i = n; i < 9; ++i) nanos *= 10;
    }
    long offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        // An offset must be ±HH:MM with hours up to 23 and minutes up to 59; "+0800" without the
        // colon fails.
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The offset is subtracted to reach UTC: "+08:00" gives 28800 s, so 08:00 there is 00:00
        // UTC.
        offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    const std::time_t t = timegm(&tm);
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(t - offset) + nanoseconds(nanos)));
}

}  // namespace quilmark::monitoring
