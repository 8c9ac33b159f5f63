#include "db/page_key.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <sqlcipher/sqlite3.h>

#include <array>
#include <span>

namespace tapfold::db {

namespace {

Result<std::string> pragma_text(Connection& c, std::string_view pragma) {
    auto st = TRY(c.prepare(pragma));
    if (!TRY(st.step())) return fail(Connection::no_row_error());
    return st.text(0);
}

// The first bytes of the main database file, read by the engine's own open file.
bool read_file_start(Connection& c, std::span<unsigned char> out) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(c.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return false;
    return file->pMethods->xRead(file, out.data(), static_cast<int>(out.size()), 0) == SQLITE_OK;
}

}  // namespace

Result<std::string> derive_page_key(Connection& c, std::string_view passphrase) {
    const auto algorithm = TRY(pragma_text(c, "PRAGMA cipher_kdf_algorithm"));
    if (algorithm != "PBKDF2_HMAC_SHA512") return fail(Error::internal("unknown key derivation: " + algorithm));
    const auto rounds = TRY(c.query_int("PRAGMA kdf_iter"));
    const auto salt_hex = TRY(pragma_text(c, "PRAGMA cipher_salt"));
    std::array<unsigned char, 16> salt{};
    std::size_t salt_len = 0;
    if (rounds <= 0 || rounds > 100'000'000 ||
        sodium_hex2bin(salt.data(), salt.size(), salt_hex.data(), salt_hex.size(), nullptr, &salt_len, nullptr) != 0 ||
        salt_len != salt.size())
        return fail(Error::internal("the file's cipher settings can't be read"));
    // A file not yet written has no salt of its own: each connection would make up another.
    // The salt is read through the engine's own handle on the file. Opening the file any other
    // way and closing it again would drop every POSIX lock this process holds on it, and
    // another process opening the database would then take itself for the last user and
    // delete the write-ahead log under the pool.
    std::array<unsigned char, 16> on_disk{};
    if (!read_file_start(c, on_disk) || on_disk != salt) return fail(Error::internal("the file has no salt of its own yet"));

    std::array<unsigned char, 32> key{};
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha512(),
                          static_cast<int>(key.size()), key.data()) != 1)
        return fail(Error::internal("the page key could not be derived"));
    std::array<char, 65> hex{};
    sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
    std::string raw = "x'" + std::string(hex.data(), 64) + "'";
    sodium_memzero(key.data(), key.size());
    sodium_memzero(hex.data(), hex.size());
    return raw;
}

std::string PageKeyCache::get() const {
    std::lock_guard lock(mutex_);
    return raw_key_;
}

bool PageKeyCache::empty() const {
    std::lock_guard lock(mutex_);
    return raw_key_.empty();
}

void PageKeyCache::set(std::string raw_key) {
    std::lock_guard lock(mutex_);
    sodium_memzero(raw_key_.data(), raw_key_.size());
    raw_key_ = std::move(raw_key);
}

void PageKeyCache::forget(const std::string& raw_key) {
    std::lock_guard lock(mutex_);
    if (raw_key_ != raw_key) return;
    sodium_memzero(raw_key_.data(), raw_key_.size());
    raw_key_.clear();
}

PageKeyCache::~PageKeyCache() { sodium_memzero(raw_key_.data(), raw_key_.size()); }

}  // namespace tapfold::db
