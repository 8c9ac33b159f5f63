#pragma once
// The engine turns a key passphrase into the file's page key with a deliberately slow
// derivation (hundreds of thousands of hash rounds) on every connection it keys. The pool
// opens ten connections at start and replaces them through the night, so it derives the page
// key once, exactly as the engine does, and keys every connection with it directly.
#include <mutex>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::db {

// The page key of the database `c` is open on, keyed with `passphrase` and already read once,
// as the engine's raw key text ("x'…'", 64 hex digits). Fails when the file uses a
// derivation this code doesn't know; the passphrase then stays the only way in.
// `c` may also be keyed and not yet read: the salt is then read from the file.
Result<std::string> derive_page_key(Connection& c, std::string_view passphrase);
// For a file not yet written (empty), on `c` keyed with `passphrase` and not yet read: the raw
// key text with a new random salt after the page key ("x'…'", 96 hex digits). A connection keyed
// with it makes the file with that salt, so the passphrase opens it as if the engine had made it.
Result<std::string> derive_new_file_key(Connection& c, std::string_view passphrase);

// One pool's page key, shared by the threads that open its connections. Empty until the
// first connection keyed with the passphrase has read the file.
class PageKeyCache {
public:
    std::string get() const;
    bool empty() const;
    void set(std::string raw_key);
    // Forgets a key that no longer opens the file (it was made anew under the same passphrase).
    void forget(const std::string& raw_key);
    ~PageKeyCache();

private:
    mutable std::mutex mutex_;
    std::string raw_key_;
};

}  // namespace tapfold::db
