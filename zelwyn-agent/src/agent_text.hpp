#pragma once
// Small text helpers of the agent beside `wire`: Unicode white space, standard base64, hex,
// whole files replaced at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire.hpp"

namespace zelwyn {

// The UTF-8 text without Unicode white space at either end.
std::string_view trim_space(std::string_view text);
// The UTF-8 text with every Unicode white-space character removed.
std::string strip_space(std::string_view text);
bool has_space(std::string_view text);
// The first `limit` characters, nothing added.
std::string first_chars(std::string_view text, std::size_t limit);

// Standard base64 with exactly the "=" fill the standard asks for.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
std::string hex_lower(const std::uint8_t* bytes, std::size_t n);

// An unsigned decimal number of digits only; none when empty, another character or too big.
std::optional<std::uint64_t> parse_u64(std::string_view digits);

// Writes `bytes` to `tmp`, then moves it over `path`, so a reader never sees half a file.
std::expected<void, std::string> replace_file(const std::filesystem::path& tmp, const std::filesystem::path& path,
                                              std::string_view bytes);

// Unix seconds as "2026-03-01T21:40:00Z".
inline std::string utc_text(std::int64_t unix_seconds) { return rfc3339(unix_seconds); }

}  // namespace zelwyn
