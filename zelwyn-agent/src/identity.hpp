#pragma once
// The install identity and the link's lasting facts, kept in hub-agent.json in the data folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host.hpp"

namespace zelwyn {

struct FastMode {
    std::uint64_t seconds = 0;
    std::int64_t until = 0;
};

struct Identity {
    std::string install_id;
    std::string public_key;  // base64url, 43 characters
    std::string secret_key;  // the 32-byte seed, base64url
    std::uint64_t seq = 0;
    std::optional<std::string> registered_at_url;
    std::vector<std::string> pending_done;
    std::optional<std::string> disconnected;
    std::optional<std::uint64_t> interval_secs;
    std::optional<FastMode> fast;
    std::optional<std::string> last_checkin;
    std::optional<std::string> last_version;
};

inline constexpr const char* kIdentityFile = "hub-agent.json";

// The identity of the data folder, and whether it was made just now.
Outcome<std::pair<Identity, bool>> load_identity(const std::filesystem::path& data_dir);
Outcome<void> write_identity(const std::filesystem::path& data_dir, const Identity& identity);
// write_identity that logs its failure.
Outcome<void> save_identity(const std::filesystem::path& data_dir, const Identity& identity);
// The file's exact text.
std::string identity_text(const Identity& identity);

// The Ed25519 signing key (seed and public key) of an accepted identity.
std::array<unsigned char, 64> identity_secret_key(const Identity& identity);
// The detached signature of the bytes, base64url (86 characters).
std::string sign_body(const Identity& identity, std::string_view body);

// Writes the text to the path through "{path}.tmp", both owner-only.
Outcome<void> write_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace zelwyn
