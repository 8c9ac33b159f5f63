/*
 * Adds the five drawer handlers to the server's registry; the names are plain strings, so renaming
 * a function doesn't change the name it answers to.
 */
#include "drawers/cash_up.hpp"
#include "drawers/shift_open.hpp"
#include "drawers/shifts.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_drawers(HandlerRegistry& r) {
    r.add("post_shifts", api::post_shifts);
    r.add("get_shifts_current", api::get_shifts_current);
    r.add("get_shifts_by_id", api::get_shifts_by_id);
    r.add("post_shifts_by_id_close", api::post_shifts_by_id_close);
    r.add("get_shifts_day", api::get_shifts_day);
}

}  // namespace tapfold::server
