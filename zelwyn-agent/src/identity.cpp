/*
 * Keeps the record that identifies one installation: an id, an Ed25519 key pair and the check-in
 * state stored beside them in one JSON file. load_identity comes first, because it starts the
 * crypto library and either accepts the stored record or makes and saves a new one. Later changes
 * go back to disk as a whole record, through a temporary file that is renamed into place. Only the
 * key's seed is stored, so signing rebuilds the full secret key for each call and wipes it
 * afterwards.
 */
#include "identity.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "agent_log.hpp"
#include "wire.hpp"

namespace zelwyn {
namespace fs = std::filesystem;
namespace {

using ordered = nlohmann::ordered_json;

// Makes a version 4 UUID from 16 random bytes. The masks fix the version and variant bits and
// leave the rest random: a byte 6 of 0xAB becomes 0x4B, and a byte 8 of 0xFF becomes 0xBF.
std::string random_uuid() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, 36 characters, which
        // fits the 8 to 64 that load_identity accepts.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

// The secret_key field holds the 32-byte seed, not the library's 64-byte secret key. public_key_of
// and identity_secret_key rely on that when they derive the pair again.
Identity new_identity() {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char seed[crypto_sign_SEEDBYTES];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(pk, sk, seed);
    Identity id;
    id.install_id = random_uuid();
    id.public_key = base64url_encode({reinterpret_cast<const char*>(pk), sizeof pk});
    id.secret_key = base64url_encode({reinterpret_cast<const char*>(seed), sizeof seed});
    // sodium_memzero is used because a plain memset of a buffer about to go out of scope may be
    // optimised away.
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(seed, sizeof seed);
    return id;
}

// Derives the public key that belongs to a stored seed, so load_identity can tell whether the two
// fields match. Text that doesn't decode, or decodes to another length, gives none and so never
// equals a stored key.
std::optional<std::string> public_key_of(const std::string& secret_key) {
    auto seed = base64url_decode(secret_key);
    if (!seed || seed->size() != crypto_sign_SEEDBYTES) return std::nullopt;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed->data()));
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(seed->data(), seed->size());
    return base64url_encode({reinterpret_cast<const char*>(pk), sizeof pk});
}

// A missing key and an explicit null both give none; a value of the wrong type throws, which
// parse_identity catches.
template <class T>
std::optional<T> optional_of(const nlohmann::json& doc, const char* key) {
    if (!doc.contains(key) || doc.at(key).is_null()) return std::nullopt;
    return doc.at(key).get<T>();
}

// The record of the file's text, or none when it is unusable (the check of the key pair aside).
std::optional<Identity> parse_identity(const std::string& text) {
    const auto doc = read_json(text, true);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    // at() throws on a missing key and get() on a wrong type, so either one makes the whole record
    // unusable.
    try {
        Identity id;
        id.install_id = doc.at("install_id").get<std::string>();
        id.public_key = doc.at("public_key").get<std::string>();
        id.secret_key = doc.at("secret_key").get<std::string>();
        // The type is checked first because get() would convert other numbers silently: -1 would
        // turn into a huge count and 1.5 into 1.
        if (!doc.at("seq").is_number_unsigned()) return std::nullopt;
        id.seq = doc.at("seq").get<std::uint64_t>();
        id.registered_at_url = optional_of<std::string>(doc, "registered_at_url");
        if (doc.contains("pending_done") && !doc.at("pending_done").is_null())
            id.pending_done = doc.at("pending_done").get<std::vector<std::string>>();
        id.disconnected = optional_of<std::string>(doc, "disconnected");
        if (doc.contains("interval_secs") && !doc.at("interval_secs").is_null()) {
            if (!doc.at("interval_secs").is_number_unsigned()) return std::nullopt;
            id.interval_secs = doc.at("interval_secs").get<std::uint64_t>();
        }
        if (doc.contains("fast") && !doc.at("fast").is_null()) {
            const auto& f = doc.at("fast");
            // Must be a pair in the order identity_text writes, seconds then until. Only the
            // second number may be negative.
            if (!f.is_array() || f.size() != 2 || !f[0].is_number_unsigned() || !f[1].is_number_integer())
                return std::nullopt;
            id.fast = FastMode{f[0].get<std::uint64_t>(), f[1].get<std::int64_t>()};
        }
        id.last_checkin = optional_of<std::string>(doc, "last_checkin");
        id.last_version = optional_of<std::string>(doc, "last_version");
        return id;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

ordered nullable(const std::optional<std::string>& v) { return v ? ordered(*v) : ordered(nullptr); }

}  // namespace

// The ordered JSON type keeps the keys in the order they are set here. Empty optionals are written
// as null, which parse_identity reads back as none.
std::string identity_text(const Identity& id) {
    ordered doc = ordered::object();
    doc["install_id"] = id.install_id;
    doc["public_key"] = id.public_key;
    doc["secret_key"] = id.secret_key;
    doc["seq"] = id.seq;
    doc["registered_at_url"] = nullable(id.registered_at_url);
    doc["pending_done"] = id.pending_done;
    doc["disconnected"] = nullable(id.disconnected);
    doc["interval_secs"] = id.interval_secs ? ordered(*id.interval_secs) : ordered(nullptr);
    doc["fast"] = id.fast ? ordered::array({id.fast->seconds, id.fast->until}) : ordered(nullptr);
    doc["last_checkin"] = nullable(id.last_checkin);
    doc["last_version"] = nullable(id.last_version);
    // With the replace handler, invalid UTF-8 in a field becomes a replacement character instead
    // of making dump throw.
    return doc.dump(2, ' ', false, ordered::error_handler_t::replace);
}

// Writes beside the target and then renames, so a reader finds either the old text or the complete
// new one.
Outcome<void> write_private_file(const fs::path& path, std::string_view text) {
    const fs::path tmp = path.string() + ".tmp";
    // The mode given to open counts only when the file is created; the fchmod also narrows a
    // temporary file left from an earlier run.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(tmp.filename().string() + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from what is done.
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close, which may change errno.
            const std::string err = std::strerror(errno);
            ::close(fd);
            return std::unexpected(tmp.filename().string() + ": " + err);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so the final name isn't given to text still
    // unwritten.
    if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(tmp.filename().string() + ": " + std::strerror(errno));
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) return std::unexpected(path.filename().string() + ": " + ec.message());
    return {};
}

Outcome<void> write_identity(const fs::path& data_dir, const Identity& identity) {
    return write_private_file(data_dir / kIdentityFile, identity_text(identity));
}

// Logs a failure as well as returning it; write_identity only returns it.
Outcome<void> save_identity(const fs::path& data_dir, const Identity& identity) {
    auto written = write_identity(data_dir, identity);
    if (!written) agent_log().warn("zelwyn agent: can't save {}: {}", kIdentityFile, written.error());
    return written;
}

// The flag in the result is true when a new identity was made and false when the stored one was
// accepted.
Outcome<std::pair<Identity, bool>> load_identity(const fs::path& data_dir) {
    if (sodium_init() < 0) return std::unexpected(std::string("the crypto library didn't start"));
    const auto path = data_dir / kIdentityFile;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        in.close();
        const auto parsed = parse_identity(text.str());
        if (parsed && public_key_of(parsed->secret_key) == parsed->public_key && parsed->install_id.size() >= 8 &&
            parsed->install_id.size() <= 64)
            return std::pair{*parsed, false};
        // Set aside for a look, but never with the secret key in it.
        static const std::regex secret(R"re("secret_key"\s*:\s*"[^"]*")re");
        const auto kept = std::regex_replace(text.str(), secret, R"x("secret_key": "(removed)")x");
        (void)write_private_file(data_dir / (std::string(kIdentityFile) + ".bad"), kept);
        std::error_code ec;
        fs::remove(path, ec);
    }
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return std::unexpected(data_dir.string() + ": " + ec.message());
    auto identity = new_identity();
    // A new identity is handed out only once it is on disk; otherwise the next start would make a
    // different one.
    if (auto written = write_identity(data_dir, identity); !written) return std::unexpected(written.error());
    return std::pair{std::move(identity), true};
}

// Expands the seed to the full signing key. The caller owns the copy and must wipe it, as
// sign_body does.
std::array<unsigned char, 64> identity_secret_key(const Identity& identity) {
    std::array<unsigned char, 64> sk{};
    auto seed = base64url_decode(identity.secret_key);
    if (!seed || seed->size() != crypto_sign_SEEDBYTES) std::abort();  // load_identity accepted it
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(pk, sk.data(), reinterpret_cast<const unsigned char*>(seed->data()));
    sodium_memzero(seed->data(), seed->size());
    return sk;
}

// The signature covers the exact bytes of the body, so any later change, even to spacing, makes it
// fail to verify.
std::string sign_body(const Identity& identity, std::string_view body) {
    auto sk = identity_secret_key(identity);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(), sk.data());
    sodium_memzero(sk.data(), sk.size());
    return base64url_encode({reinterpret_cast<const char*>(sig), sizeof sig});
}

}  // namespace zelwyn
