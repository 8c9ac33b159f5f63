#pragma once
// Strict reading of request bodies, query strings and path values into typed records, before
// any handler runs. Each record describes its members once, in declaration order:
//
//   struct TableInput {
//       std::int64_t area_id = 0;
//       std::string name;
//       std::int64_t seats = 4;
//       std::optional<std::int64_t> waiter_id;
//       static constexpr std::string_view record_name = "TableInput";
//       static constexpr auto fields = std::tuple{
//           field("areaId", &TableInput::area_id),         // required
//           field("name", &TableInput::name),
//           field("seats", &TableInput::seats, or_default),  // absent: keeps 4; null is refused
//           field("waiterId", &TableInput::waiter_id),      // optional: absent or null is none
//       };
//   };
//
// A JSON body is refused with 415 without a JSON content type, 400 when it is not well-formed
// JSON, and 422 when it has the wrong shape: a missing required member, a key given twice, a
// value of the wrong type, a number with a fraction or exponent (or beyond 64 bits) where an
// integer belongs, or null for a member that is not optional. Keys that name no member are
// ignored. A record with `static constexpr bool accepts_array = true` also takes a JSON array
// holding its members in declaration order.
//
// Query records use the same description and add `static constexpr bool in_query = true`;
// their members are text, integers, numbers, booleans (exactly "true" or "false") or optional
// ones of these. A query that doesn't fit is refused with 400, as is a path value that doesn't
// parse.
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http.hpp"

namespace tapfold::server {

// A request refused before its handler runs: 400, 415 or 422 with a plain-text message.
struct Refusal {
    unsigned status = 400;
    std::string text;
    HttpResponse response() const { return text_response(status, text); }
};

template <class T>
using Read = std::expected<T, Refusal>;

// A member whose three states stay apart: absent, sent as null, or sent with any other JSON
// value, which is kept as it came for the handler to judge.
struct RawJson {
    std::optional<Json> sent;
    bool absent() const { return !sent.has_value(); }
    bool is_null() const { return sent.has_value() && sent->is_null(); }
};

// The value as a 64-bit signed integer when it was written as a JSON integer (no fraction, no
// exponent) within that range; nothing for any other value.
std::optional<std::int64_t> json_int64(const Json& value);

// ---- Describing a record

struct OrDefault {};
// Marks a member that may be left out: it then keeps the value the record starts with.
inline constexpr OrDefault or_default{};

template <class R, class M>
struct Field {
    std::string_view key;
    M R::*member;
    bool may_be_absent;
};

namespace reader_detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_map = false;
template <class T>
inline constexpr bool is_map<std::map<std::string, T>> = true;
}  // namespace reader_detail

// A member under its JSON key. Required, unless its type is std::optional or RawJson.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
    return {key, member, reader_detail::is_optional<M> || std::is_same_v<M, RawJson>};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, OrDefault) {
    return {key, member, true};
}

template <class T>
concept Record = std::is_default_constructible_v<T> && requires { std::tuple_size<std::remove_cvref_t<decltype(T::fields)>>::value; };

template <class T>
concept QueryRecord = Record<T> && requires {
    { T::in_query } -> std::convertible_to<bool>;
} && T::in_query;

template <class T>
concept BodyRecord = Record<T> && !QueryRecord<T>;

// ---- Reading

namespace reader_detail {

using Doc = nlohmann::json;

// What went wrong and where: `path` names the member ("approval.pin", "modifierIds[2]").
struct Fault {
    std::string path;
    std::string what;
};
using Outcome = std::optional<Fault>;

// The parsed body, and the first key found twice in one object, if any.
struct Parsed {
    Doc doc;
    std::optional<std::string> repeated_key;
};
// Parses JSON text, noticing repeated keys; a 400 refusal for text that is not JSON.
Read<Parsed> parse_strict(std::string_view text);

bool has_json_content_type(const HttpRequest& req);
std::string describe(const Doc& v);
Fault wrong_type(const Doc& v, std::string_view expected);
std::string join_path(std::string_view key, const std::string& inner);
Refusal body_refusal(std::string_view record, const Fault& f);

Outcome read_value(const Doc& v, std::int64_t& out);
Outcome read_value(const Doc& v, double& out);
Outcome read_value(const Doc& v, bool& out);
Outcome read_value(const Doc& v, std::string& out);
Outcome read_value(const Doc& v, RawJson& out);
template <class T>
Outcome read_value(const Doc& v, std::optional<T>& out);
template <class T>
Outcome read_value(const Doc& v, std::vector<T>& out);
template <class T>
Outcome read_value(const Doc& v, std::map<std::string, T>& out);
template <Record R>
Outcome read_value(const Doc& v, R& out);

template <class T>
std::string_view record_label() {
    if constexpr (requires { T::record_name; }) return T::record_name;
    else return "the request";
}

template <class T>
Outcome read_value(const Doc& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    T inner{};
    if (auto fault = read_value(v, inner)) return fault;
    out = std::move(inner);
    return std::nullopt;
}

template <class T>
Outcome read_value(const Doc& v, std::vector<T>& out) {
    if (!v.is_array()) return wrong_type(v, "an array");
    out.clear();
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        T item{};
        if (auto fault = read_value(v[i], item)) {
            fault->path = "[" + std::to_string(i) + "]" + (fault->path.empty() || fault->path.front() == '[' ? "" : ".") +
                          fault->path;
            return fault;
        }
        out.push_back(std::move(item));
    }
    return std::nullopt;
}

// A JSON object whose members are all of one type, by key.
template <class T>
Outcome read_value(const Doc& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return wrong_type(v, "an object");
    out.clear();
    for (const auto& [key, item] : v.items()) {
        T value{};
        if (auto fault = read_value(item, value)) {
            fault->path = join_path(key, fault->path);
            return fault;
        }
        out.emplace(key, std::move(value));
    }
    return std::nullopt;
}

// One member from its value, or its absence (`v` null pointer).
template <class R, class M>
Outcome read_member(const Doc* v, R& out, const Field<R, M>& f) {
    if (!v) {
        if (f.may_be_absent) return std::nullopt;
        return Fault{"", "missing field `" + std::string(f.key) + "`"};
    }
    if (auto fault = read_value(*v, out.*f.member)) {
        fault->path = join_path(f.key, fault->path);
        return fault;
    }
    return std::nullopt;
}

template <Record R>
Outcome read_value(const Doc& v, R& out) {
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(R::fields)>>;
    Outcome fault;
    if (v.is_object()) {
        std::apply(
            [&](const auto&... f) {
                ((fault = [&] {
                      auto it = v.find(f.key);
                      return read_member(it == v.end() ? nullptr : &*it, out, f);
                  }()) || ...);
            },
            R::fields);
        return fault;
    }
    if constexpr (requires { R::accepts_array; }) {
        if (R::accepts_array && v.is_array()) {
            if (v.size() > count)
                return Fault{"", "expected at most " + std::to_string(count) + " elements, found " + std::to_string(v.size())};
            std::size_t i = 0;
            std::apply(
                [&](const auto&... f) { (void)((fault = read_member(i < v.size() ? &v[i] : nullptr, out, f), ++i, fault) || ...); },
                R::fields);
            return fault;
        }
    }
    return wrong_type(v, "an object (" + std::string(record_label<R>()) + ")");
}

// Query strings: decoded key and value pairs, in order.
std::vector<std::pair<std::string, std::string>> split_query(std::string_view query);
std::string percent_decode(std::string_view text, bool plus_is_space);

std::optional<std::string> read_text(std::string_view s, std::int64_t& out);
std::optional<std::string> read_text(std::string_view s, double& out);
std::optional<std::string> read_text(std::string_view s, bool& out);
std::optional<std::string> read_text(std::string_view s, std::string& out);
template <class T>
std::optional<std::string> read_text(std::string_view s, std::optional<T>& out) {
    T inner{};
    if (auto fault = read_text(s, inner)) return fault;
    out = std::move(inner);
    return std::nullopt;
}

}  // namespace reader_detail

// Reads JSON text as a record (no content-type check): 400 or 422 when it doesn't fit.
template <BodyRecord R>
Read<R> read_json_text(std::string_view text) {
    auto parsed = reader_detail::parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->repeated_key)
        return std::unexpected(
            reader_detail::body_refusal(reader_detail::record_label<R>(), {"", "repeated key `" + *parsed->repeated_key + "`"}));
    R out{};
    if (auto fault = reader_detail::read_value(parsed->doc, out))
        return std::unexpected(reader_detail::body_refusal(reader_detail::record_label<R>(), *fault));
    return out;
}

// Reads a request's JSON body as a record; 415 when the request doesn't say it is JSON. A
// record whose every field is optional may say `body_may_be_empty`: then a request with no
// body at all reads as the empty record, whatever its content type.
template <BodyRecord R>
Read<R> read_json_body(const HttpRequest& req) {
    if constexpr (requires { R::body_may_be_empty; }) {
        if (R::body_may_be_empty && req.body.empty()) return R{};
    }
    if (!reader_detail::has_json_content_type(req))
        return std::unexpected(Refusal{415, "Expected request with `Content-Type: application/json`"});
    return read_json_text<R>(req.body);
}

// Reads a query string (without its '?') as a query record; 400 when it doesn't fit.
template <QueryRecord Q>
Read<Q> read_query(std::string_view query) {
    const auto pairs = reader_detail::split_query(query);
    Q out{};
    std::optional<std::string> problem;
    auto read_one = [&](const auto& f) {
        using M = std::remove_cvref_t<decltype(out.*f.member)>;
        static_assert(!reader_detail::is_vector<M> && !reader_detail::is_map<M> && !Record<M> && !std::is_same_v<M, RawJson>,
                      "query members are single values");
        const std::string* value = nullptr;
        for (const auto& [k, v] : pairs) {
            if (k != f.key) continue;
            if (value) {
                problem = "repeated key `" + std::string(f.key) + "`";
                return false;
            }
            value = &v;
        }
        if (!value) {
            if (!f.may_be_absent) problem = "missing field `" + std::string(f.key) + "`";
            return !problem;
        }
        if (auto fault = reader_detail::read_text(*value, out.*f.member)) {
            problem = "`" + std::string(f.key) + "`: " + *fault;
            return false;
        }
        return true;
    };
    std::apply([&](const auto&... f) { (read_one(f) && ...); }, Q::fields);
    if (problem) return std::unexpected(Refusal{400, "Failed to deserialize query string: " + *problem});
    return out;
}

// Reads one path segment (as sent, percent-encoded) as a 64-bit integer or as text; 400 when
// it doesn't parse.
template <class T>
    requires std::same_as<T, std::int64_t> || std::same_as<T, std::string>
Read<T> read_path_value(std::string_view segment) {
    std::string decoded = reader_detail::percent_decode(segment, false);
    T out{};
    if (auto fault = reader_detail::read_text(decoded, out))
        return std::unexpected(Refusal{400, "Invalid URL: cannot parse `" + decoded + "`: " + *fault});
    return out;
}

}  // namespace tapfold::server
