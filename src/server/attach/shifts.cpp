#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_shifts([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_door, post_door_entries, put_door_fee, post_door_entries_by_id_void, post_shifts,
    // get_shifts_current, get_shifts_by_id, post_shifts_by_id_close, get_shifts_day, get_day,
    // post_day_close, get_day_by_day_z.
}

}  // namespace tapfold::server
