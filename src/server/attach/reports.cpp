#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_reports([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_dashboard, get_reports_day, get_day_by_day_summary, get_reports_items, get_reports_waiters,
    // get_reports_voids, get_reports_open_tabs, get_audit_log.
}

}  // namespace tapfold::server
