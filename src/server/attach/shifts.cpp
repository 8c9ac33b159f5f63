#include "server/api/cash_up.hpp"
#include "server/api/shift_open.hpp"
#include "server/api/shifts.hpp"
#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_shifts(HandlerRegistry& r) {
    r.add("post_shifts", api::post_shifts);
    r.add("get_shifts_current", api::get_shifts_current);
    r.add("get_shifts_by_id", api::get_shifts_by_id);
    r.add("post_shifts_by_id_close", api::post_shifts_by_id_close);
    r.add("get_shifts_day", api::get_shifts_day);
    // Not built yet: get_door, post_door_entries, put_door_fee, post_door_entries_by_id_void,
    // get_day, post_day_close, get_day_by_day_z.
}

}  // namespace tapfold::server
