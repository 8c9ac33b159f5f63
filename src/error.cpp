/*
 * Turns an Error into its texts and its HTTP status, and recognises a full disk among database and
 * file failures. The switches on kind must stay in step with the enum. told builds on disk_full
 * and display, so a full disk is worded by its remedy and all else as displayed.
 */
#include "error.hpp"

#include <cerrno>

#include <sqlcipher/sqlite3.h>

namespace tapfold {

Error Error::database(DbFailure f) {
    Error e{Kind::Db, f.text, {}};
    // Moved only after f.text was copied into e.text; the other order would read a moved-from
    // string.
    e.db = std::move(f);
    return e;
}

std::string Error::display() const {
    switch (kind) {
        case Kind::Db: return "database error: " + text;
        case Kind::Pool: return "connection pool error: " + text;
        case Kind::Io: return "io error: " + text;
        case Kind::BadRequest: return "bad request: " + text;
        case Kind::Unauthorized: return "unauthorized";
        case Kind::Forbidden: return "forbidden";
        case Kind::NotFound: return "not found";
        case Kind::RateLimited: return text.empty() ? "too many requests" : text;
        case Kind::Locked: return "settings are locked - enter the publisher PIN";
        case Kind::Internal: return "internal error: " + text;
    }
    return "internal error";
}

std::string Error::debug() const {
    switch (kind) {
        case Kind::Db: return "Db(" + text + ")";
        case Kind::Pool: return "Pool(" + text + ")";
        case Kind::Io: return "Io(" + text + ")";
        case Kind::BadRequest: return "BadRequest(" + text + ")";
        case Kind::Unauthorized: return "Unauthorized";
        case Kind::Forbidden: return "Forbidden";
        case Kind::NotFound: return "NotFound";
        case Kind::RateLimited: return text.empty() ? "RateLimited" : "RateLimited(" + text + ")";
        case Kind::Locked: return "Locked";
        case Kind::Internal: return "Internal(" + text + ")";
    }
    return "Internal";
}

Error Error::io(std::string text, const std::error_code& ec) {
    // Only these two categories carry errno values. A number from another category could equal
    // ENOSPC by chance, so it is stored as 0.
    const bool from_system = ec.category() == std::system_category() || ec.category() == std::generic_category();
    return io(std::move(text), from_system ? ec.value() : 0);
}

bool Error::disk_full() const {
    // sqlcipher_export passes its own statements' failure on as text alone, under SQLITE_ERROR.
    if (kind == Kind::Db) return db.code == SQLITE_FULL || db.text == sqlite3_errstr(SQLITE_FULL);
    // A sys_error of 0 matches neither, so an Io error made from text alone never counts as a full
    // disk.
    return kind == Kind::Io && (sys_error == ENOSPC || sys_error == EDQUOT);
}

std::string Error::told() const {
    if (!disk_full()) return display();
    return full_words.empty() ? std::string(kDiskFullText) : full_words;
}

// Callable only on an rvalue, since it moves this error out. The words are kept for any kind, but
// told uses them only when disk_full holds.
Error Error::full_elsewhere(std::string words) && {
    full_words = std::move(words);
    return std::move(*this);
}

unsigned Error::status() const {
    switch (kind) {
        case Kind::BadRequest: return 400;
        case Kind::Unauthorized: return 401;
        case Kind::Forbidden: return 403;
        case Kind::NotFound: return 404;
        case Kind::RateLimited: return 429;
        case Kind::Locked: return 423;
        // Db, Pool, Io and Internal end here, and is_server_fault relies on that 500.
        default: return 500;
    }
}

}  // namespace tapfold
