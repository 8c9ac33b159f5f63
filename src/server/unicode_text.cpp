/*
 * Decodes UTF-8 into scalars that remember their byte offsets, so callers can count or test
 * characters and still cut the original bytes. Malformed input never fails: each bad byte becomes
 * U+FFFD, which isn't white space, so trimming keeps it.
 */
#include "server/unicode_text.hpp"

#include <vector>

namespace tapfold::server {
namespace {

struct Scalar {
    char32_t value;
    std::size_t begin, end;  // byte offsets
};

// Decodes one scalar at pos; an invalid sequence yields its first byte on its own.
Scalar decode_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte matches nothing and gives 0.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || pos + len > s.size()) return {0xFFFD, pos, pos + 1};
    char32_t v = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, pos, pos + 1};
        // Each continuation byte adds six bits: 0xC3 0xA9 starts as 3 and becomes (3 << 6) | 0x29
        // = 0xE9.
        v = (v << 6) | (b & 0x3F);
    }
    return {v, pos, pos + len};
}

std::vector<Scalar> decode(std::string_view s) {
    std::vector<Scalar> out;
    for (std::size_t pos = 0; pos < s.size();) {
        out.push_back(decode_at(s, pos));
        // Advances at least one byte, so the loop ends on any input.
        pos = out.back().end;
    }
    return out;
}

}  // namespace

std::size_t scalar_count(std::string_view utf8) { return decode(utf8).size(); }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_white_space(std::string_view utf8) {
    for (const auto& s : decode(utf8))
        if (is_white_space(s.value)) return true;
    return false;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_white_space(std::string_view utf8) {
    auto scalars = decode(utf8);
    std::size_t first = 0, last = scalars.size();
    while (first < last && is_white_space(scalars[first].value)) ++first;
    while (last > first && is_white_space(scalars[last - 1].value)) --last;
    if (first == last) return {};
    return utf8.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin);
}

}  // namespace tapfold::server
