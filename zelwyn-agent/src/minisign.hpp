#pragma once
// Checking update files: their size, SHA-256 and the maker's minisign signature (Ed25519 over
// the file's BLAKE2b-512 hash), read once from the start of an open file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host.hpp"

namespace zelwyn {

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key: base64 of a minisign public-key file. None when it doesn't decode to one.
std::optional<MinisignKey> parse_update_key(std::string_view base64_text);
// A signature: base64 of a minisign signature file.
std::optional<MinisignSignature> parse_update_signature(std::string_view base64_text);

struct FileFacts {
    std::uint64_t size = 0;
    std::string sha256;     // 64 lower-case hex digits
    std::string signature;  // base64 of the signature file
};

// Checks the open file `fd` from its first byte against the facts and the key (base64 of the
// public-key file); gives the first failure's text.
Outcome<void> verify_open_file(int fd, const FileFacts& facts, std::string_view key);

}  // namespace zelwyn
