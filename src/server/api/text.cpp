#include "server/api/text.hpp"

#include <cstdint>

namespace tapfold::server::api {
namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Length of the UTF-8 sequence that a lead byte starts (1 for anything that is not a lead).
std::size_t sequence_length(unsigned char c) {
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

// The code point of a well-formed sequence of `len` bytes; malformed input yields a value
// that is not white space, so it is never trimmed.
std::uint32_t decode(std::string_view s, std::size_t len) {
    const auto lead = static_cast<unsigned char>(s[0]);
    if (len == 1) return lead < 0x80 ? lead : 0xFFFFFFFF;
    std::uint32_t cp = lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[k]);
        if ((c & 0xC0) != 0x80) return 0xFFFFFFFF;
        cp = (cp << 6) | (c & 0x3F);
    }
    return cp;
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        const std::size_t len = sequence_length(static_cast<unsigned char>(s.front()));
        if (len > s.size() || !is_white_space(decode(s.substr(0, len), len))) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Step back over continuation bytes to the lead byte of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const std::size_t len = s.size() - start;
        if (sequence_length(static_cast<unsigned char>(s[start])) != len ||
            !is_white_space(decode(s.substr(start), len)))
            break;
        s.remove_suffix(len);
    }
    return s;
}

}  // namespace tapfold::server::api
