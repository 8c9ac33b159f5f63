#include "core/request_reader.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tapfold::server {

std::optional<std::int64_t> json_int64(const Json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

namespace reader_detail {
namespace {

// Deep nesting is refused before it costs memory; no record of ours comes near it.
constexpr std::size_t kMaxDepth = 128;

// Builds the document from the parser's events, so that a key given twice in one object is
// seen (a plain parse would keep only the last value).
class StrictBuilder {
public:
    using number_integer_t = Doc::number_integer_t;
    using number_unsigned_t = Doc::number_unsigned_t;
    using number_float_t = Doc::number_float_t;
    using string_t = Doc::string_t;
    using binary_t = Doc::binary_t;

    Doc root;
    std::optional<std::string> repeated_key;
    std::string error;

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool v) { return put(v) != nullptr; }
    bool number_integer(number_integer_t v) { return put(v) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return put(v) != nullptr; }
    bool string(string_t& v) { return put(std::move(v)) != nullptr; }
    bool binary(binary_t&) { return false; }  // JSON text has no binary values

    bool start_object(std::size_t) { return open(Doc::value_t::object); }
    bool start_array(std::size_t) { return open(Doc::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Doc& object = *open_.back();
        if (object.contains(k) && !repeated_key) repeated_key = k;
        slot_ = &object[k];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
        if (auto close = error.find("] "); error.starts_with("[json.exception") && close != std::string::npos)
            error.erase(0, close + 2);
        return false;
    }

private:
    std::vector<Doc*> open_;
    Doc* slot_ = nullptr;

    Doc* put(Doc value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Doc& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool open(Doc::value_t kind) {
        if (open_.size() >= kMaxDepth) {
            error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        Doc* d = put(Doc(kind));
        open_.push_back(d);
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Read<Parsed> parse_strict(std::string_view text) {
    StrictBuilder builder;
    const bool ok = Doc::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
    if (!ok) {
        if (builder.error.empty()) builder.error = "unreadable JSON";
        return std::unexpected(Refusal{400, "Failed to parse the request body as JSON: " + builder.error});
    }
    return Parsed{std::move(builder.root), std::move(builder.repeated_key)};
}

bool has_json_content_type(const HttpRequest& req) {
    auto value = req.header("content-type");
    if (!value) return false;
    auto essence = lower(trim(value->substr(0, value->find(';'))));
    auto slash = essence.find('/');
    if (slash == std::string::npos || essence.substr(0, slash) != "application") return false;
    auto subtype = std::string_view(essence).substr(slash + 1);
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::string describe(const Doc& v) {
    switch (v.type()) {
        case Doc::value_t::null: return "null";
        case Doc::value_t::boolean: return v.get<bool>() ? "true" : "false";
        // Values are never quoted back: a PIN sent as a number must not reach an error text.
        case Doc::value_t::number_integer: return "an integer";
        case Doc::value_t::number_unsigned: return "an integer";
        case Doc::value_t::number_float: return "a number with a fraction or exponent";
        case Doc::value_t::string: return "a string";
        case Doc::value_t::array: return "an array";
        case Doc::value_t::object: return "an object";
        default: return "an unreadable value";
    }
}

Fault wrong_type(const Doc& v, std::string_view expected) {
    return {"", "expected " + std::string(expected) + ", found " + describe(v)};
}

std::string join_path(std::string_view key, const std::string& inner) {
    std::string out(key);
    if (!inner.empty()) {
        if (inner.front() != '[') out += '.';
        out += inner;
    }
    return out;
}

Refusal body_refusal(std::string_view record, const Fault& f) {
    std::string text = "Failed to deserialize the JSON body into " + std::string(record) + ": ";
    if (!f.path.empty()) text += "`" + f.path + "`: ";
    return {422, text + f.what};
}

Outcome read_value(const Doc& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Fault{"", "an integer beyond the 64-bit signed range"};
        out = static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return std::nullopt;
    }
    return wrong_type(v, "an integer");
}

Outcome read_value(const Doc& v, double& out) {
    if (!v.is_number()) return wrong_type(v, "a number");
    out = v.get<double>();
    return std::nullopt;
}

Outcome read_value(const Doc& v, bool& out) {
    if (!v.is_boolean()) return wrong_type(v, "true or false");
    out = v.get<bool>();
    return std::nullopt;
}

Outcome read_value(const Doc& v, std::string& out) {
    if (!v.is_string()) return wrong_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}

Outcome read_value(const Doc& v, RawJson& out) {
    out.sent = Json(v);
    return std::nullopt;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_is_space) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;  // a stray '%' stays as it was
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> split_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        auto key = part.substr(0, eq);
        auto value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
        pairs.emplace_back(percent_decode(key, true), percent_decode(value, true));
    }
    return pairs;
}

std::optional<std::string> read_text(std::string_view s, std::int64_t& out) {
    std::string_view digits = s;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && s.front() == '+'))
        return "expected an integer";
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec == std::errc::result_out_of_range) return "the integer is beyond the 64-bit signed range";
    if (ec != std::errc{} || end != digits.data() + digits.size()) return "expected an integer";
    return std::nullopt;
}

std::optional<std::string> read_text(std::string_view s, double& out) {
    std::string_view number = s;
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || number.front() == '+' || (number.front() == '-' && s.front() == '+')) return "expected a number";
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
    if (ec != std::errc{} || end != number.data() + number.size()) return "expected a number";
    return std::nullopt;
}

std::optional<std::string> read_text(std::string_view s, bool& out) {
    if (s == "true") out = true;
    else if (s == "false") out = false;
    else return "expected true or false";
    return std::nullopt;
}

std::optional<std::string> read_text(std::string_view s, std::string& out) {
    out = std::string(s);
    return std::nullopt;
}

}  // namespace reader_detail
}  // namespace tapfold::server
