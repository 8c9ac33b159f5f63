/*
 * Serves the requests that open, list, read and change bills. Each change runs in a single write
 * transaction: it checks first, writes the bill, updates the tables concerned, and reads the
 * detail back on the same connection, so the answer includes what was just written. Listing takes
 * a plain connection and works out totals from sums fetched with each row, without loading bills
 * one by one. Rates are copied from the settings when a bill opens, and later header changes leave
 * them alone.
 */
#include "orders/orders.hpp"

#include "core/audit.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "menu/floor_records.hpp"
#include "orders/order_detail.hpp"
#include "orders/order_state.hpp"
#include "settings/settings.hpp"

namespace tapfold::server::api {
namespace {

// Each bill's totals come in the same row, from the covering index on its lines: a list of a
// thousand bills is one statement, not three more per bill.
constexpr std::string_view kSummaryColumns =
    "SELECT o.id, o.order_no, o.kind, o.label, o.covers, o.status, o.business_day, u.name, o.opened_by, o.opened_at, "
    "o.closed_at, (SELECT ifnull(sum(i.quantity), 0) FROM order_items i WHERE i.order_id = o.id), o.table_id, "
    "o.bill_requested_at, (SELECT total(i.quantity * i.unit_price) FROM order_items i WHERE i.order_id = o.id), "
    "(SELECT total(p.amount) FROM payments p WHERE p.order_id = o.id AND p.voided = 0), o.discount_amount, "
    "o.service_rate, o.tax_rate, o.tax_inclusive FROM orders o LEFT JOIN users u ON u.id = o.opened_by ";

// Two statements, so that each reads through its own index (status, or business day).
const std::string kListOpen = std::string(kSummaryColumns) + "WHERE o.status = 'OPEN' ORDER BY o.id DESC LIMIT 1000";
// ?1 is the status and ?2 the day, the order in which get_orders passes them. ALL makes the status
// test true for each row, so only the day filters.
const std::string kListOfDay = std::string(kSummaryColumns) +
                               "WHERE o.business_day = ?2 AND (?1 = 'ALL' OR o.status = ?1) ORDER BY o.id DESC LIMIT 1000";

bool is_listed_status(std::string_view s) { return s == "OPEN" || s == "PAID" || s == "CANCELLED" || s == "ALL"; }

// The reads must match kSummaryColumns column by column. The user's name goes into opened_by and
// the orders column opened_by into opened_by_id; the name is optional because the LEFT JOIN keeps
// bills without a matching user. The item count adds signed quantities, so 3 ordered and a VOID of
// -1 show as 2.
Result<OrderSummary> summary_row(const db::Statement& st) {
    OrderSummary s;
    BillSums sums;
    TRY(db::RowReader(st).read(s.id).read(s.order_no).read(s.kind).read(s.label).read(s.covers).read(s.status)
            .read(s.business_day).read(s.opened_by).read(s.opened_by_id).read(s.opened_at).read(s.closed_at)
            .read(s.item_count).read(s.table_id).read(s.bill_requested_at).read(sums.rows).read(sums.payments)
            .read(sums.discount_amount).read(sums.service_rate).read(sums.tax_rate).read(sums.tax_inclusive).finish());
    s.totals = work_out_totals(sums);
    return s;
}

Result<Json> detail_json(db::Connection& c, std::int64_t id) { return to_json(TRY(load_order_detail(c, id))); }

// How audit rows describe a bill after its number: "TABLE T4".
std::string kind_and_label(const OrderHeader& h) { return h.kind + " " + h.label; }

}  // namespace

Json to_json(const OrderSummary& s) {
    Json j;
    j["id"] = s.id;
    j["orderNo"] = s.order_no;
    j["kind"] = s.kind;
    j["label"] = s.label;
    j["covers"] = s.covers;
    j["status"] = s.status;
    j["businessDay"] = s.business_day;
    j["openedBy"] = or_null(s.opened_by);
    j["openedById"] = or_null(s.opened_by_id);
    j["openedAt"] = s.opened_at;
    j["closedAt"] = or_null(s.closed_at);
    j["itemCount"] = s.item_count;
    j["tableId"] = or_null(s.table_id);
    j["billRequestedAt"] = or_null(s.bill_requested_at);
    j["totals"] = to_json(s.totals);
    return j;
}

Result<Json> post_orders(ServerState& state, const Actor& actor, const OrderInput& in) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // A resent request finds the reference its first copy recorded: same bill, nothing new.
        if (const auto earlier = TRY(find_client_request(c, in.client_ref, {kOpenWrite}))) return detail_json(c, *earlier);
        // A resend has already been answered above, so it isn't checked again: it gets its bill
        // even if the table has since left the floor plan.
        const auto header = TRY(validate_order_input(c, in));
        // The checked header's table is used, not the one sent, so a table id sent with a TAB
        // cannot choose the bar.
        const auto bar = TRY(resolve_order_bar(c, in.bar_id, header.table_id));
        // The bill keeps the rules it opened under, whatever the settings say later.
        const auto s = TRY(read_settings(c));
        // A charge that is switched off is stored as rate 0, so a configured rate of 10 has no
        // effect on this bill, even if the charge is switched on later.
        const double service_rate = s.service_charge_enabled ? s.service_charge_rate : 0;
        const double tax_rate = s.tax_enabled ? s.tax_rate : 0;
        const auto order_no = TRY(next_counter(c, "order"));
        const auto day = TRY(current_business_day(c));
        TRY(c.execute("INSERT INTO orders (order_no, kind, label, covers, note, business_day, opened_by, service_rate, "
                      "tax_rate, tax_inclusive, table_id, bar_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                      order_no, header.kind, header.label, in.covers, std::string(trim_unicode(in.note)), day, actor.id,
                      service_rate, tax_rate, s.prices_include_tax, header.table_id, bar));
        // Read this before anything else is inserted: the client reference and audit rows that
        // follow would replace the connection's last row id.
        const auto id = c.last_insert_rowid();
        // Recording in the same transaction as the bill means a reference is not kept for a bill
        // that failed to open.
        TRY(record_client_request(c, in.client_ref, kOpenWrite, id));
        if (header.table_id) TRY(mark_table_clean(c, *header.table_id));
        TRY(write_audit(c, actor, "orders", "open",
                        "Opened order #" + std::to_string(order_no) + " (" + kind_and_label(header) + ")", id));
        return detail_json(c, id);
    });
}

Result<Json> get_orders(ServerState& state, const OrdersQuery& query) {
    // Only an absent status falls back to OPEN; an empty one is refused by the next check.
    const std::string status = query.status.value_or("OPEN");
    if (!is_listed_status(status)) return fail(Error::bad_request("unknown order status"));
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        std::vector<OrderSummary> rows;
        // Open bills are listed whatever their business day, so one left open overnight still
        // shows; a day sent along is neither used nor checked.
        if (status == "OPEN") {
            rows = TRY(db::read_all<OrderSummary>(c, kListOpen, summary_row));
        } else {
            // A day that is sent is parsed and formatted again, so the query compares the standard
            // form and a malformed day fails before it runs.
            const auto day = query.day ? format_day(TRY(parse_day(*query.day, "the day"))) : TRY(current_business_day(c));
            rows = TRY(db::read_all<OrderSummary>(c, kListOfDay, summary_row, status, day));
        }
        return json_list(rows);
    });
}

Result<Json> get_orders_by_id(ServerState& state, std::int64_t id) {
    return db::with_conn(state.pool, [&](db::Connection& c) { return detail_json(c, id); });
}

Result<Json> put_orders_by_id(ServerState& state, const Actor& actor, std::int64_t id, const OrderInput& in) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto order_no = TRY(require_open_order(c, id));
        const auto header = TRY(validate_order_input(c, in));
        // The old table must be read before the UPDATE overwrites it, as the cleaning step below
        // needs it.
        const auto old_table = TRY(order_table_id(c, id));
        // No bar from the body or the new table's area: the bill keeps the bar it has.
        const auto bar = TRY(resolve_order_bar(c, in.bar_id, header.table_id));
        TRY(c.execute("UPDATE orders SET kind = ?1, label = ?2, covers = ?3, note = ?4, table_id = ?5, "
                      "bar_id = COALESCE(?6, bar_id) WHERE id = ?7",
                      header.kind, header.label, in.covers, std::string(trim_unicode(in.note)), header.table_id, bar, id));
        // This follows the UPDATE so that this bill no longer counts at the old table. Going from
        // table 4 to 7 flags 4 if no other open bill is there and marks 7 clean; staying at 4
        // touches neither. Changing to a kind without a table still frees 4, since an empty
        // optional differs from any id.
        if (old_table && old_table != header.table_id) TRY(mark_table_for_cleaning_if_empty(c, *old_table));
        if (header.table_id && header.table_id != old_table) TRY(mark_table_clean(c, *header.table_id));
        TRY(write_audit(c, actor, "orders", "update",
                        "Order #" + std::to_string(order_no) + " is now " + kind_and_label(header), id));
        return detail_json(c, id);
    });
}

Result<Json> post_orders_by_id_bill(ServerState& state, std::int64_t id) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // A closed bill is refused here, so the UPDATE below can only match no row when the time
        // is already set; a repeated request then changes nothing and still gets the detail.
        TRY(require_open_order(c, id));
        // The first request's time stays.
        TRY(c.execute("UPDATE orders SET bill_requested_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                      "WHERE id = ?1 AND bill_requested_at IS NULL",
                      id));
        return detail_json(c, id);
    });
}

}  // namespace tapfold::server::api
