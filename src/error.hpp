#pragma once
// The one error type of the application: every fallible operation returns
// std::expected<T, Error>, and error_response turns an Error into the HTTP answer.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace tapfold {

// What the database engine said when a statement failed.
struct DbFailure {
    int code = 0;           // primary result code (SQLITE_CONSTRAINT, ...)
    int extended_code = 0;  // extended result code (2067 for a UNIQUE clash)
    std::string text;
};

struct Error {
    enum class Kind { Db, Pool, Io, BadRequest, Unauthorized, Forbidden, NotFound, RateLimited, Locked, Internal };

    Kind kind = Kind::Internal;
    std::string text;  // payload of Pool, Io, BadRequest, Internal and a worded RateLimited; the engine's text for Db
    DbFailure db;      // only for Db
    int sys_error = 0;  // only for Io: the system's error number behind it (ENOSPC, ...), 0 for none
    // A full disk that isn't the main computer's (the cloud folder's drive): the words that
    // name it, told in place of kDiskFullText. Empty for the data folder's own disk.
    std::string full_words;

    static Error database(DbFailure f);
    static Error pool(std::string text) { return {Kind::Pool, std::move(text), {}}; }
    static Error io(std::string text) { return {Kind::Io, std::move(text), {}}; }
    // A failed file or system call, keeping its error number so a full disk can be named.
    static Error io(std::string text, int sys_error) { return {Kind::Io, std::move(text), {}, sys_error}; }
    static Error io(std::string text, const std::error_code& ec);
    static Error bad_request(std::string text) { return {Kind::BadRequest, std::move(text), {}}; }
    static Error unauthorized() { return {Kind::Unauthorized, {}, {}}; }
    static Error forbidden() { return {Kind::Forbidden, {}, {}}; }
    static Error not_found() { return {Kind::NotFound, {}, {}}; }
    static Error rate_limited() { return {Kind::RateLimited, {}, {}}; }
    // Too many tries, saying what the person can do instead.
    static Error rate_limited(std::string text) { return {Kind::RateLimited, std::move(text), {}}; }
    static Error locked() { return {Kind::Locked, {}, {}}; }
    static Error internal(std::string text) { return {Kind::Internal, std::move(text), {}}; }

    // The display text ("bad request: give a reason", "not found", ...).
    std::string display() const;
    // The debug form: the variant's name, with its payload in parentheses where it has one.
    std::string debug() const;
    // The HTTP status of this kind of error.
    unsigned status() const;
    bool is_server_fault() const { return status() == 500; }
    // No room was left on the disk: the database engine's SQLITE_FULL, or a file write's
    // ENOSPC or EDQUOT.
    bool disk_full() const;
    // What staff are told of it within a sentence of their own (a backup's last error, say):
    // a full disk in the words that name it, anything else as displayed.
    std::string told() const;
    // The same error, with the words to tell when it is a full disk elsewhere than the main
    // computer's.
    Error full_elsewhere(std::string words) &&;
};

// What a 500 answer says when the disk is full: the one fault staff can mend themselves.
inline constexpr std::string_view kDiskFullText =
    "the main computer's disk is full: free some space (old files, the recycle bin) and try again";

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace tapfold

// Propagates an error: `auto v = TRY(f());` takes the value of a Result, or returns its Error
// from the calling function (which answers a Result of any type). Works for Result<void> too.
#define TRY(...)                                                                      \
    ({                                                                                \
        auto&& try_result_ = (__VA_ARGS__);                                           \
        if (!try_result_) return ::tapfold::fail(std::move(try_result_).error());     \
        std::move(try_result_).value();                                               \
    })
