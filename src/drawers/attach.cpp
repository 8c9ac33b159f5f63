#include "close/day_close.hpp"
#include "close/day_status.hpp"
#include "close/door.hpp"
#include "close/door_entries.hpp"
#include "drawers/cash_up.hpp"
#include "drawers/shift_open.hpp"
#include "drawers/shifts.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_shifts(HandlerRegistry& r) {
    r.add("post_shifts", api::post_shifts);
    r.add("get_shifts_current", api::get_shifts_current);
    r.add("get_shifts_by_id", api::get_shifts_by_id);
    r.add("post_shifts_by_id_close", api::post_shifts_by_id_close);
    r.add("get_shifts_day", api::get_shifts_day);
    r.add("get_door", api::get_door);
    r.add("put_door_fee", api::put_door_fee);
    r.add("post_door_entries", api::post_door_entries);
    r.add("post_door_entries_by_id_void", api::post_door_entries_by_id_void);
    r.add("get_day", api::get_day);
    r.add("post_day_close", api::post_day_close);
    r.add("get_day_by_day_z", api::get_day_by_day_z);
}

}  // namespace tapfold::server
