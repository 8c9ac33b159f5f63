#include "db/page_key.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
int __sanitizer_get_ownership(const volatile void* block);
}
#endif

namespace tapfold::db {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// libcrypto, which is not instrumented, frees and allocates small blocks all the time: hash
// contexts in each of the key derivation's hundreds of thousands of rounds, cipher contexts for
// each page the engine reads or writes. Under the address sanitizer its bookkeeping of those
// blocks was most of what a start of the program cost the tests. This code keeps none of
// libcrypto's objects (the derivation below is one call), so in sanitizer builds libcrypto
// takes its memory from the C library itself; a block goes back to the allocator it came from.
void* crypto_malloc(std::size_t size, const char*, int) { return __libc_malloc(size); }

void crypto_free(void* block, const char*, int) {
    if (block == nullptr) return;
    if (__sanitizer_get_ownership(block)) std::free(block);
    else __libc_free(block);
}

void* crypto_realloc(void* block, std::size_t size, const char*, int) {
    if (block == nullptr) return __libc_malloc(size);
    return __sanitizer_get_ownership(block) ? std::realloc(block, size) : __libc_realloc(block, size);
}

// Before libcrypto's first allocation: it refuses the change after that.
[[gnu::constructor]] void use_crypto_heap() { CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free); }
#endif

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

// The file's derivation settings as this connection has them (the engine's defaults, or a
// test's rounds): the algorithm must be the one derived here.
Result<std::int64_t> derivation_rounds(Connection& c) {
    const auto algorithm = TRY(pragma_text(c, "PRAGMA cipher_kdf_algorithm"));
    if (algorithm != "PBKDF2_HMAC_SHA512") return fail(Error::internal("unknown key derivation: " + algorithm));
    const auto rounds = TRY(c.query_int("PRAGMA kdf_iter"));
    if (rounds <= 0 || rounds > 100'000'000) return fail(Error::internal("the file's cipher settings can't be read"));
    return rounds;
}

// The engine's raw key text: "x'", the page key's hex digits, then the salt's where given.
Result<std::string> raw_key_text(std::string_view passphrase, std::span<const unsigned char, 16> salt,
                                 std::int64_t rounds, bool with_salt) {
    std::array<unsigned char, 32 + 16> key{};
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha512(), 32,
                          key.data()) != 1)
        return fail(Error::internal("the page key could not be derived"));
    std::copy(salt.begin(), salt.end(), key.begin() + 32);
    const std::size_t bytes = with_salt ? key.size() : 32;
    std::array<char, 2 * (32 + 16) + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), key.data(), bytes);
    std::string raw = "x'" + std::string(hex.data(), 2 * bytes) + "'";
    sodium_memzero(key.data(), key.size());
    sodium_memzero(hex.data(), hex.size());
    return raw;
}

}  // namespace

Result<std::string> derive_page_key(Connection& c, std::string_view passphrase) {
    const auto rounds = TRY(derivation_rounds(c));
    const auto salt_hex = TRY(pragma_text(c, "PRAGMA cipher_salt"));
    std::array<unsigned char, 16> salt{};
    std::size_t salt_len = 0;
    if (sodium_hex2bin(salt.data(), salt.size(), salt_hex.data(), salt_hex.size(), nullptr, &salt_len, nullptr) != 0 ||
        salt_len != salt.size())
        return fail(Error::internal("the file's cipher settings can't be read"));
    // A file not yet written has no salt of its own: each connection would make up another.
    // The salt is read through the engine's own handle on the file. Opening the file any other
    // way and closing it again would drop every POSIX lock this process holds on it, and
    // another process opening the database would then take itself for the last user and
    // delete the write-ahead log under the pool.
    std::array<unsigned char, 16> on_disk{};
    if (!read_file_start(c, on_disk) || on_disk != salt) return fail(Error::internal("the file has no salt of its own yet"));
    return raw_key_text(passphrase, salt, rounds, false);
}

Result<std::string> derive_new_file_key(Connection& c, std::string_view passphrase) {
    const auto rounds = TRY(derivation_rounds(c));
    sqlite3_file* file = nullptr;
    sqlite3_int64 size = -1;
    if (sqlite3_file_control(c.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK || size != 0)
        return fail(Error::internal("the file is not a new one"));
    std::array<unsigned char, 16> salt{};
    randombytes_buf(salt.data(), salt.size());
    return raw_key_text(passphrase, salt, rounds, true);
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
