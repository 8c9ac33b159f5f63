/*
 * Tells a resent request from a new one by the reference the client sent with it, and lets a
 * client ask whether a write was recorded. A reference stands for one write, whichever of the
 * tables holds it. Asking about an unrecorded one closes it, and keep_write then refuses it should
 * the request still arrive. Functions that take an optional reference first pass it through
 * checked_client_ref, so lookups and inserts see the same trimmed text.
 */
#include "orders/client_ref.hpp"

#include <algorithm>

#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"

namespace tapfold::server::api {

Result<std::optional<std::string>> checked_client_ref(const std::optional<std::string>& ref) {
    if (!ref) return std::optional<std::string>{};
    const auto t = trim_unicode(*ref);
    // A blank reference counts as none, so two requests with blank ones are not taken for the same
    // write.
    if (t.empty()) return std::optional<std::string>{};
    if (t.size() > kLongestClientRef) return fail(Error::bad_request("that request reference is too long"));
    return std::optional<std::string>{std::string(t)};
}

namespace {

// A further table that records references must be added to this query. Otherwise its references
// would look unused, could be taken again by another write, and would be closed when asked about.
Result<bool> recorded_by_any_write(db::Connection& conn, std::string_view ref) {
    const auto found = TRY(conn.query_int("SELECT EXISTS (SELECT 1 FROM client_requests WHERE ref = ?1) "
                                          "OR EXISTS (SELECT 1 FROM deposit_refs WHERE ref = ?1) "
                                          "OR EXISTS (SELECT 1 FROM door_entry_refs WHERE ref = ?1) "
                                          "OR EXISTS (SELECT 1 FROM kept_writes WHERE ref = ?1)",
                                          ref));
    return found != 0;
}

}  // namespace

Result<bool> client_ref_recorded(db::Connection& conn, const std::optional<std::string>& ref) {
    const auto t = TRY(checked_client_ref(ref));
    if (!t) return false;
    return recorded_by_any_write(conn, *t);
}

Error reference_used_elsewhere() {
    return Error::bad_request("that request reference was already used for something else");
}

Result<void> refuse_client_ref_of_another_write(db::Connection& conn, std::string_view ref) {
    if (TRY(recorded_by_any_write(conn, ref))) return fail(reference_used_elsewhere());
    return {};
}

// The query must take the reference as ?1 and return the kind, then the id. The result is the id
// for a listed kind, nothing for a reference not yet used, and an error for one that belongs to
// another write.
Result<std::optional<std::int64_t>> find_ref_of_kinds(db::Connection& conn, std::string_view sql, std::string_view ref,
                                                      std::initializer_list<std::string_view> kinds) {
    auto st = TRY(db::maybe_first_row(conn, sql, ref));
    if (!st) {
        // Missing from this table is not yet unused: answering nothing would let the caller write
        // under a reference another table holds.
        TRY(refuse_client_ref_of_another_write(conn, ref));
        return std::optional<std::int64_t>{};
    }
    std::string recorded_kind;
    std::int64_t id = 0;
    TRY(db::RowReader(*st).read(recorded_kind).read(id).finish());
    if (std::ranges::find(kinds, recorded_kind) == kinds.end()) return fail(reference_used_elsewhere());
    return std::optional<std::int64_t>{id};
}

Result<std::optional<std::int64_t>> find_kept_write(db::Connection& conn, const std::optional<std::string>& ref,
                                                    std::string_view kind) {
    const auto t = TRY(checked_client_ref(ref));
    if (!t) return std::optional<std::int64_t>{};
    return find_ref_of_kinds(conn, "SELECT kind, made_id FROM kept_writes WHERE ref = ?1", *t, {kind});
}

Result<void> keep_write(db::Connection& conn, const std::optional<std::string>& ref, std::string_view kind,
                        std::int64_t made_id) {
    const auto t = TRY(checked_client_ref(ref));
    if (!t) return {};
    // Whoever asked about a closed reference was told it was not recorded, so writing it now would
    // make that answer false.
    TRY(refuse_closed_client_ref(conn, *t));
    TRY(conn.execute("INSERT INTO kept_writes (ref, kind, made_id) VALUES (?1, ?2, ?3)", *t, kind, made_id));
    return {};
}

namespace {

Result<bool> client_ref_closed(db::Connection& conn, std::string_view ref) {
    return TRY(conn.query_int("SELECT EXISTS (SELECT 1 FROM closed_client_refs WHERE ref = ?1)", ref)) != 0;
}

}  // namespace

Result<void> refuse_closed_client_ref(db::Connection& conn, std::string_view ref) {
    if (TRY(client_ref_closed(conn, ref)))
        return fail(Error::bad_request("that request arrived too late and was not recorded — try again"));
    return {};
}

namespace {

// RateLimited once the person has closed their day's share of references, in whichever of
// their sessions: a PIN opens as many as anyone asks for.
Result<void> refuse_past_daily_closings(db::Connection& c, std::int64_t user_id) {
    // Counts a sliding 24 hours, not a calendar day. The times are compared as text, which works
    // because both sides have the same fixed-width UTC form.
    const auto closed = TRY(c.query_int("SELECT count(*) FROM closed_client_refs WHERE user_id = ?1 "
                                        "AND at >= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 day')",
                                        user_id));
    if (closed >= kClosedClientRefsPerPersonDay) return fail(Error::rate_limited());
    return {};
}

// Closes the reference for the person asking; one already closed stays as it was.
Result<void> close_client_ref(db::Connection& c, std::string_view ref, std::int64_t user_id) {
    // Comes before the daily limit, so asking again about a closed reference uses up no share and
    // still works once the share is spent.
    if (TRY(client_ref_closed(c, ref))) return {};
    TRY(refuse_past_daily_closings(c, user_id));
    TRY(c.execute("INSERT INTO closed_client_refs (ref, user_id) VALUES (?1, ?2)", ref, user_id));
    return {};
}

}  // namespace

Result<Json> get_client_refs_by_ref(ServerState& state, const Actor& actor, const std::string& ref) {
    const auto t = TRY(checked_client_ref(ref));
    // Asking has a length limit of its own, as an unrecorded reference is stored when it is
    // closed.
    if (t && t->size() > kLongestAskedClientRef) return fail(Error::bad_request("that request reference is too long"));
    // A write, so it takes the writers' turn: a request with this reference either committed
    // before it (recorded) or comes after it and finds the reference closed.
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Worked out first: leaving a braced list half-built on an error leaks what it holds.
        const bool recorded = TRY(client_ref_recorded(c, t));
        // A missing or blank reference is answered as not recorded, and there is nothing to close.
        if (!recorded && t) TRY(close_client_ref(c, *t, actor.id));
        return Json{{"recorded", recorded}};
    });
}

Result<std::int64_t> prune_closed_client_refs(db::Connection& conn) {
    // Once its row is gone, a late request under that reference is no longer refused. The days
    // kept must also cover the 24 hours that the daily limit counts.
    return conn.execute("DELETE FROM closed_client_refs WHERE at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1)",
                        "-" + std::to_string(kClosedClientRefDays) + " days");
}

}  // namespace tapfold::server::api
