/*
 * Registers the handlers for the door and for the day's status, close and stored Z report, each
 * under a name equal to that of its function.
 */
#include "close/day_close.hpp"
#include "close/day_status.hpp"
#include "close/door.hpp"
#include "close/door_entries.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_close(HandlerRegistry& r) {
    r.add("get_door", api::get_door);
    r.add("put_door_fee", api::put_door_fee);
    r.add("post_door_entries", api::post_door_entries);
    r.add("post_door_entries_by_id_void", api::post_door_entries_by_id_void);
    r.add("get_day", api::get_day);
    r.add("post_day_close", api::post_day_close);
    r.add("get_day_by_day_z", api::get_day_by_day_z);
}

}  // namespace tapfold::server
