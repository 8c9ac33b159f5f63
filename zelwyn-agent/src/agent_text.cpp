/*
 * Handles UTF-8 text byte by byte, decodes base64, writes hex, parses decimals and replaces files.
 * The white-space functions share one recognizer, which gives the byte length of a white-space
 * character, and trimming and cutting share one character step, so both end on character
 * boundaries. Bad input to the decoder or the number parser gives an empty optional, while a
 * failed file replacement returns a message.
 */
#include "agent_text.hpp"

#include <ctime>
#include <fstream>

namespace zelwyn {
namespace {

// The length of the white-space character starting at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
    // Bytes past the end read as 0, which matches none of the tests below, so a character cut off
    // at the end isn't taken for white space.
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
    if (b == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;
    if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
    if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
    return 0;
}

// Counts the byte at `i` and the continuation bytes (10xxxxxx) after it. The result is at least 1
// even on malformed text, so loops that step by it come to an end.
std::size_t char_len(std::string_view s, std::size_t i) {
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

int b64_value(char c, bool url) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
}

// Decodes unpadded base64 text of either alphabet; leftover low bits must be zero.
std::optional<std::vector<std::uint8_t>> decode_bits(std::string_view text, bool url) {
    // One character past a group of four carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = b64_value(c, url);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Keeps just the bits not yet written. For "TQ", 19 and 16 give 1232 in 12 bits: 77
            // ("M") goes out and the 4 bits left are zero. "TR" leaves 1 and is refused.
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto n = space_at(text, start);
        if (!n) break;
        start += n;
    }
    // `end` moves only past characters that aren't white space, so inner spaces stay: in " a b "
    // start is 1, end stops at 4 and "a b" comes back.
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        const auto n = space_at(text, i);
        i += n ? n : char_len(text, i);
        if (!n) end = i;
    }
    return text.substr(start, end - start);
}

std::string strip_space(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (const auto n = space_at(text, i)) {
            i += n;
            continue;
        }
        // Copying one byte is enough: a continuation byte never matches the first byte of a
        // white-space character.
        out += text[i++];
    }
    return out;
}

bool has_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (space_at(text, i)) return true;
    return false;
}

std::string first_chars(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < limit; ++chars) i += char_len(text, i);
    return std::string(text.substr(0, i));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t fill = 0;
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
    const auto body = text.substr(0, text.size() - fill);
    if (body.find('=') != std::string_view::npos) return std::nullopt;
    // The fill must be exactly what the body's length leaves.
    if ((body.size() + fill) % 4 != 0 || (fill > 0 && body.size() % 4 != 4 - fill)) return std::nullopt;
    return decode_bits(body, false);
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying: after 1844674407370955161 a last digit 5 still
        // fits, and 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& tmp, const std::filesystem::path& path,
                                              std::string_view bytes) {
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) return std::unexpected("can't write " + tmp.filename().string());
    }
    std::error_code ec;
    // The block above has closed the file by now. A POSIX rename can't cross filesystems, so there
    // `tmp` belongs on the one that holds `path`.
    std::filesystem::rename(tmp, path, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

}  // namespace zelwyn
