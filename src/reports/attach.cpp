/*
 * Ties the names of the report and audit log requests to the functions that answer them.
 * attach_reports only fills the registry it is given; the work happens later, when a handler
 * registered here is called.
 */
#include "reports/audit_log.hpp"
#include "reports/dashboard.hpp"
#include "reports/day_report.hpp"
#include "reports/items_report.hpp"
#include "reports/staff_reports.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_reports(HandlerRegistry& r) {
    r.add("get_dashboard", api::get_dashboard);
    r.add("get_reports_day", api::get_reports_day);
    r.add("get_day_by_day_summary", api::get_day_by_day_summary);
    r.add("get_reports_items", api::get_reports_items);
    r.add("get_reports_waiters", api::get_reports_waiters);
    r.add("get_reports_voids", api::get_reports_voids);
    r.add("get_reports_open_tabs", api::get_reports_open_tabs);
    r.add("get_audit_log", api::get_audit_log);
}

}  // namespace tapfold::server
