/*
 * Converts between the text forms used in messages and the program's own values: clipped text, UTC
 * times, base64url, JSON and public keys. The functions keep no state between calls. Input that
 * can't be read comes back as an empty optional, or from read_json as a discarded value, instead
 * of an exception. read_json drives DepthLimitedBuilder, which assembles the value event by event
 * and stops the parse by returning false.
 */
#include "wire.hpp"

#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace zelwyn {
namespace {

// Tells whether a space starts at s[i], which must be within s, and gives its length in bytes: 1
// for ASCII, 2 for U+00A0, 3 for U+3000. After false, len has no meaning.
bool is_space(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        len = 1;
        return std::isspace(c) != 0;
    }
    for (std::string_view sp : {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
                                "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f",
                                "\u205f", "\u3000", "\u0085"}) {
        if (s.substr(i).starts_with(sp)) {
            len = sp.size();
            return true;
        }
    }
    return false;
}

// The result is a view into the caller's text and lives no longer than it.
std::string_view trim(std::string_view s) {
    std::size_t len = 0;
    while (!s.empty() && is_space(s, 0, len)) s.remove_prefix(len);
    // Trailing: step back over one UTF-8 sequence at a time.
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        // The sequence must end exactly at the end of the text: a space followed by a stray
        // continuation byte has length 1 where 2 bytes remain, and is left as it is.
        if (!is_space(s, start, len) || start + len != s.size()) break;
        s.remove_suffix(len);
    }
    return s;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Cuts the trimmed text to n code points without splitting one: "héllo" with n = 2 gives "hé…".
// The ellipsis comes on top of n, and text of exactly n is returned whole, as the cut waits for
// one character more.
std::string clip_text(std::string_view text, std::size_t n) {
    const auto t = trim(text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (is_continuation(t[i])) continue;
        if (chars == n) return std::string(t.substr(0, i)) + "\u2026";
        ++chars;
    }
    return std::string(t);
}

namespace {

// For four-digit years the two formats in use give 20 and 16 characters. strftime leaves the
// buffer unspecified when the text doesn't fit, so a longer format needs a larger one.
std::string utc_text(std::int64_t unix_seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

}  // namespace

std::string rfc3339(std::int64_t unix_seconds) { return utc_text(unix_seconds, "%Y-%m-%dT%H:%M:%SZ"); }

std::string minute_text(std::int64_t unix_seconds) { return utc_text(unix_seconds, "%Y-%m-%d %H:%M"); }

// Reads a date and time with a required zone and returns Unix seconds; a fraction is accepted and
// dropped.
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    const std::string s(text);
    // used stays 0 unless the whole pattern matched, and 19 demands full-width fields:
    // "2024-1-5T01:02:03" stops at 17 and is refused.
    int y, mo, d, h, mi, sec, used = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%*1[Tt ]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6 ||
        used != 19)
        return std::nullopt;
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const auto digits = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i == digits) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
        int oh = 0, om = 0;
        if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
        // Local time is ahead of UTC for "+", so the offset is subtracted at the end:
        // 02:00:00+02:00 gives 02:00 less 7200 s, midnight UTC.
        offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        i += 6;
    } else {
        return std::nullopt;
    }
    // Second 60 admits a leap second, which timegm carries into the next minute.
    if (i != s.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    return static_cast<std::int64_t>(timegm(&tm)) - offset;
}

// Returns how far the relay's clock is ahead of the PC's, in seconds, not the date itself:
// 00:00:10 GMT against a PC at 00:00:00 gives 10, and a negative result means that the PC is
// ahead.
std::optional<std::int64_t> parse_relay_date(std::string_view text, std::int64_t pc_unix_seconds) {
    std::string s(trim(text));
    // A numeric zone lets one %z pattern serve both spellings; the search goes on after the 5
    // characters put in.
    for (auto at = s.find("GMT"); at != std::string::npos; at = s.find("GMT", at + 5)) s.replace(at, 3, "+0000");
    std::tm tm{};
    const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S %z", &tm);
    if (!end || *end != '\0') {
        // The failed attempt may have filled some fields, so the form without a weekday starts
        // afresh.
        tm = {};
        end = strptime(s.c_str(), "%d %b %Y %H:%M:%S %z", &tm);
        if (!end || *end != '\0') return std::nullopt;
    }
    // Read before timegm, which normalises tm and resets its offset to UTC.
    const long gmtoff = tm.tm_gmtoff;
    const std::int64_t relay = static_cast<std::int64_t>(timegm(&tm)) - gmtoff;
    return relay - pc_unix_seconds;
}

std::string base64url_encode(std::string_view bytes) {
    const auto variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    // The encoded length counts the closing NUL: one byte needs 3, of which 2 are text. The NUL is
    // cut off here.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // One character left over carries 6 bits, too few for a byte, so no encoding has such a
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
    std::string out(text.size() * 3 / 4 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium reports where it stopped instead of failing there, hence the
    // comparison with the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// Invalid UTF-8 becomes the replacement character, where the default handler would throw.
std::string compact_json(const nlohmann::json& value) {
    // nlohmann's object keeps its members in a std::map: ascending byte order.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Builds the value from the parser's events. Unlike nlohmann's callback parser (which scans
// the whole parent each time a member closes) it costs the same for every element, and it
// stops at the first container past the depth limit, before building it.
class DepthLimitedBuilder {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit DepthLimitedBuilder(bool refuse_repeated_keys) : refuse_repeated_(refuse_repeated_keys) {}

    json root;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Creates the member and remembers its place for the value that follows. When repeated keys
    // are allowed, the last value wins.
    bool key(string_t& k) {
        json& object = *open_.back();
        if (refuse_repeated_ && object.contains(k)) return false;
        slot_ = &object[k];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool put(json value) { return place(std::move(value)) != nullptr; }
    // Stores the value where the parse stands (root, array end or the member from key()) and
    // returns its address, which open() keeps.
    json* place(json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            // This may move the array's elements, but none of them is open: the array is the
            // innermost container, so the pointers in open_ hold.
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool open(json::value_t kind) {
        if (open_.size() >= kMaxJsonDepth) return false;
        open_.push_back(place(json(kind)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    bool refuse_repeated_;
    std::vector<json*> open_;  // the containers being filled; only the last one grows
    json* slot_ = nullptr;
};

}  // namespace

// Text after the first value is refused, and so are comments. Callers must test is_discarded()
// before using the result.
nlohmann::json read_json(std::string_view text, bool refuse_repeated_keys) {
    DepthLimitedBuilder builder(refuse_repeated_keys);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return std::move(builder.root);
}

// Takes 64 hex digits in either case, with space around them, for a 32-byte Ed25519 key.
std::optional<PublicKey> parse_public_key(std::string_view text) {
    std::string hex(trim(text));
    for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (hex.size() != 64) return std::nullopt;
    PublicKey key{};
    std::size_t len = 0;
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0 || len != 32)
        return std::nullopt;
    // sodium_init returns 1 when it has already run, so just a negative result is a failure. The
    // point check turns away 32 bytes that are no usable key, such as a point of small order.
    if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(key.data()) != 1) return std::nullopt;
    return key;
}

}  // namespace zelwyn
