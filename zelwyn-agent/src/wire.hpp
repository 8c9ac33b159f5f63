#pragma once
// The small forms the agent writes and reads on the wire and in its files: clipped texts, UTC
// times, base64url, compact JSON with sorted keys, and the fix public key.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelwyn {

// Trims white space and cuts to at most n characters (code points), adding "…" when it cuts.
std::string clip_text(std::string_view text, std::size_t n);

// "2026-03-01T21:07:00Z".
std::string rfc3339(std::int64_t unix_seconds);
// "2026-03-01 21:07".
std::string minute_text(std::int64_t unix_seconds);
// Reads RFC 3339 text ("Z" or an offset, optional fraction) into Unix seconds.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
// The relay's Date header minus the given PC time, in whole seconds.
std::optional<std::int64_t> parse_relay_date(std::string_view text, std::int64_t pc_unix_seconds);

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// One JSON value as compact text, object members in ascending byte order of their keys.
std::string compact_json(const nlohmann::json& value);

// The deepest nesting of arrays and objects the agent reads. Copying, printing or comparing a
// value recurses once per level, so a deeper text is unreadable and no part of it is built.
inline constexpr std::size_t kMaxJsonDepth = 64;
// Reads JSON text in one pass: a discarded value when it isn't JSON, nests deeper than
// kMaxJsonDepth or, with `refuse_repeated_keys`, names a key twice in one object.
nlohmann::json read_json(std::string_view text, bool refuse_repeated_keys = false);

using PublicKey = std::array<unsigned char, 32>;
// 64 hexadecimal digits naming a point of the curve.
std::optional<PublicKey> parse_public_key(std::string_view text);

}  // namespace zelwyn
