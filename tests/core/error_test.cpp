#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "core/http.hpp"
#include "error.hpp"

using tapfold::DbFailure;
using tapfold::Error;

namespace {

struct Case {
    Error error;
    unsigned status;
    std::string body_error;  // what the client sees
    std::string debug;
};

TEST(ErrorResponse, EveryVariantHasItsStatusAndBody) {
    const std::vector<Case> cases = {
        {Error::database(DbFailure{19, 1811, "order items are never deleted"}), 500, "internal server error",
         "Db(order items are never deleted)"},
        // A full disk is the one fault named: staff can free space, and nothing is saved until then.
        {Error::database(DbFailure{13, 13, "database or disk is full"}), 500,
         "the main computer's disk is full: free some space (old files, the recycle bin) and try again",
         "Db(database or disk is full)"},
        // The same, passed on by sqlcipher_export as its text alone (a restore's staging).
        {Error::database(DbFailure{1, 1, "database or disk is full"}), 500,
         "the main computer's disk is full: free some space (old files, the recycle bin) and try again",
         "Db(database or disk is full)"},
        {Error::pool("timed out waiting for connection"), 500, "internal server error",
         "Pool(timed out waiting for connection)"},
        {Error::io("No such file or directory"), 500, "internal server error", "Io(No such file or directory)"},
        // A file write refused for want of room is named the same way, however it was made.
        {Error::io("write bar.db.partial: No space left on device", ENOSPC), 500,
         "the main computer's disk is full: free some space (old files, the recycle bin) and try again",
         "Io(write bar.db.partial: No space left on device)"},
        {Error::io("write bar.db.partial: Disk quota exceeded", EDQUOT), 500,
         "the main computer's disk is full: free some space (old files, the recycle bin) and try again",
         "Io(write bar.db.partial: Disk quota exceeded)"},
        {Error::io("backups: No space left on device", std::error_code(ENOSPC, std::system_category())), 500,
         "the main computer's disk is full: free some space (old files, the recycle bin) and try again",
         "Io(backups: No space left on device)"},
        {Error::io("open bar.db: No such file or directory", ENOENT), 500, "internal server error",
         "Io(open bar.db: No such file or directory)"},
        {Error::bad_request("give a reason"), 400, "bad request: give a reason", "BadRequest(give a reason)"},
        {Error::unauthorized(), 401, "unauthorized", "Unauthorized"},
        {Error::forbidden(), 403, "forbidden", "Forbidden"},
        {Error::not_found(), 404, "not found", "NotFound"},
        {Error::rate_limited(), 429, "too many requests", "RateLimited"},
        {Error::rate_limited("wait 5 minutes"), 429, "wait 5 minutes", "RateLimited(wait 5 minutes)"},
        {Error::locked(), 423, "settings are locked - enter the publisher PIN", "Locked"},
        {Error::internal("x"), 500, "internal server error", "Internal(x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.error.debug(), c.debug);
        auto res = tapfold::server::error_response(c.error);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, nlohmann::json({{"error", c.body_error}}).dump());
        EXPECT_EQ(res.header("content-type").value_or(""), "application/json");
    }
}

// Within a sentence of its own (a backup's last error) a full disk is told in its words too.
TEST(ErrorDisplay, AFullDiskIsToldInItsOwnWords) {
    const std::string full = "the main computer's disk is full: free some space (old files, the recycle bin) and try again";
    EXPECT_EQ(Error::database(DbFailure{13, 13, "database or disk is full"}).told(), full);
    EXPECT_EQ(Error::io("write x: No space left on device", ENOSPC).told(), full);
    EXPECT_EQ(Error::io("gone", ENOENT).told(), "io error: gone");
    EXPECT_EQ(Error::bad_request("choose the folder").told(), "bad request: choose the folder");
    // A full disk elsewhere is told in the words that name where; any other fault there as displayed.
    const std::string folder = "the backup folder /mnt/drive is full";
    EXPECT_EQ(Error::io("write x: No space left on device", ENOSPC).full_elsewhere(folder).told(), folder);
    EXPECT_EQ(tapfold::server::error_response(Error::database(DbFailure{13, 13, "full"}).full_elsewhere(folder)).body,
              nlohmann::json({{"error", folder}}).dump());
    EXPECT_EQ(Error::io("gone", ENOENT).full_elsewhere(folder).told(), "io error: gone");
}

TEST(ErrorDisplay, TextsCarryTheirPayload) {
    EXPECT_EQ(Error::database(DbFailure{1, 1, "no such table: x"}).display(), "database error: no such table: x");
    EXPECT_EQ(Error::pool("p").display(), "connection pool error: p");
    EXPECT_EQ(Error::io("gone").display(), "io error: gone");
    EXPECT_EQ(Error::internal("x").display(), "internal error: x");
}

}  // namespace
