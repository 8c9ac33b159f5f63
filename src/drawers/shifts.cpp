/*
 * Answers the three drawer views: each borrows a connection from the pool, reads through the
 * shift_record functions and returns Json, with errors passed on as the Result.
 */
#include "drawers/shifts.hpp"

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "drawers/shift_record.hpp"

namespace tapfold::server::api {

bool may_handle_drawer_of(const Actor& actor, std::int64_t holder_id) {
    return holder_id == actor.id || actor.role == Role::ADMIN || actor.role == Role::MANAGER;
}

Result<Json> get_shifts_current(ServerState& state, const Actor& actor) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto id = TRY(open_shift_of_user(c, actor.id));
        if (!id) return Json(nullptr);
        return to_json(TRY(read_shift(c, *id)));
    });
}

Result<Json> get_shifts_by_id(ServerState& state, const Actor& actor, std::int64_t id) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto shift = TRY(read_shift(c, id));
        // The holder is known only once the drawer is read, so the check follows the read.
        if (!may_handle_drawer_of(actor, shift.user_id)) return fail(Error::forbidden());
        return to_json(shift);
    });
}

Result<Json> get_shifts_day(ServerState& state, const DayQuery& query) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Only an absent day means the current one; an empty string still goes to parse_day.
        // Formatting the parsed day again gives the SQL text comparison one fixed form.
        const auto day = query.day ? format_day(TRY(parse_day(*query.day, "the day"))) : TRY(current_business_day(c));
        return json_list(TRY(shifts_of_day(c, day)));
    });
}

}  // namespace tapfold::server::api
