/*
 * Holds the expected shape of the database as constant data, for setting beside what SQLite
 * reports about a real one. Tables and the view are described by column names in order, indexes by
 * table, columns and uniqueness, triggers by name and table. Column types, defaults, checks and
 * trigger bodies are not recorded, so a change to those does not show here. Order matters inside a
 * column list: SQLite puts a column added by ALTER TABLE last, so a new one goes at the end of its
 * list if upgraded databases are to match.
 */
#pragma once
// The schema as it must be: every table with its columns in order, every
// index, every trigger and the view. Written from the Parts, not from src/db/schema.sql.
#include <string>
#include <utility>
#include <vector>

namespace tapfold::test {

// Every table and its columns in order, as they must be.
inline const std::vector<std::pair<std::string, std::vector<std::string>>> kTables = {
    {"users", {"id", "name", "role", "pin_hash", "can_edit_prices", "active", "created_at", "updated_at"}},
    {"sessions", {"token", "user_id", "created_at", "expires_at", "ip"}},
    {"app_settings", {"id", "venue_name", "tagline", "address", "phone", "email", "currency", "tax_enabled", "tax_rate",
                      "tax_label", "prices_include_tax", "service_charge_enabled", "service_charge_rate", "day_cutoff",
                      "waiters_take_payment", "receipt_note", "usd_enabled", "door_fee", "owner_whatsapp",
                      "backup_folder", "backup_password", "last_cloud_copy", "last_cloud_error", "updated_at"}},
    {"app_background", {"id", "data", "updated_at"}},
    {"app_crest", {"id", "data", "updated_at"}},
    {"app_security", {"id", "pin_hash", "recovery_hash", "updated_at"}},
    {"audit_log", {"id", "at", "area", "action", "summary", "entity_id", "user_id", "user_name"}},
    {"counters", {"name", "value"}},
    {"stations", {"id", "name", "kind", "active", "printer", "stock_location_id"}},
    {"menu_categories", {"id", "name", "station_id", "sort", "active"}},
    {"menu_items", {"id", "category_id", "name", "price", "station_id", "description", "photo", "price_usd", "sort",
                    "active", "created_at", "updated_at"}},
    {"modifiers", {"id", "name", "price_delta", "active"}},
    {"item_modifiers", {"item_id", "modifier_id"}},
    {"areas", {"id", "name", "bar_id", "sort", "active"}},
    {"dining_tables", {"id", "area_id", "name", "seats", "shape", "x", "y", "waiter_id", "needs_cleaning", "active"}},
    {"orders", {"id", "order_no", "kind", "label", "covers", "note", "status", "business_day", "opened_by", "opened_at",
                "closed_at", "service_rate", "tax_rate", "tax_inclusive", "discount_amount", "discount_reason",
                "discount_by", "discount_at", "table_id", "bill_requested_at", "merged_into_id", "bar_id",
                "reservation_id", "event_id"}},
    {"order_items", {"id", "order_id", "kind", "menu_item_id", "name", "station_id", "quantity", "unit_price",
                     "modifiers", "note", "status", "voids_item_id", "void_reason", "approved_by", "added_by",
                     "added_at", "business_day", "moved_to_order_id", "moved_from_item_id", "ticket_id", "started_at",
                     "ready_at", "served_at"}},
    {"tickets", {"id", "ticket_no", "order_id", "station_id", "kind", "created_by", "created_at", "business_day",
                 "printed_at", "print_error", "acknowledged_at"}},
    {"payments", {"id", "receipt_no", "order_id", "method", "amount", "tendered", "change_given", "reference",
                  "taken_by", "taken_at", "business_day", "voided", "void_reason", "voided_by", "voided_at", "shift_id",
                  "currency", "fx_tendered", "fx_change", "rate", "bar_id", "deposit_id"}},
    {"client_requests", {"ref", "kind", "order_id", "at", "result_id"}},
    {"shifts", {"id", "user_id", "business_day", "status", "opening_float", "opened_at", "opened_by", "closed_at",
                "closed_by", "note", "bar_id", "is_door", "opening_float_usd"}},
    {"cash_counts", {"shift_id", "method", "expected", "counted"}},
    {"day_closes", {"business_day", "z_no", "closed_at", "closed_by", "report"}},
    {"exchange_rates", {"business_day", "rate", "set_by", "set_at"}},
    {"cash_counts_usd", {"shift_id", "expected", "counted"}},
    {"reservations", {"id", "name", "phone", "res_date", "res_time", "guests", "table_id", "area_id", "min_spend",
                      "note", "status", "created_by", "created_at"}},
    {"events", {"id", "name", "kind", "event_date", "start_time", "door_fee", "package_price", "guests",
                "contact_name", "phone", "note", "status", "created_by", "created_at"}},
    {"deposits", {"id", "receipt_no", "reservation_id", "event_id", "method", "currency", "amount", "tendered",
                  "change_given", "fx_tendered", "fx_change", "rate", "reference", "shift_id", "bar_id", "taken_by",
                  "taken_at", "business_day", "voided", "void_reason", "voided_by", "voided_at"}},
    {"door_nights", {"business_day", "fee", "set_by", "set_at"}},
    {"door_entries", {"id", "business_day", "event_id", "people", "fee", "method", "currency", "amount", "tendered",
                      "change_given", "fx_tendered", "fx_change", "rate", "reference", "shift_id", "bar_id",
                      "taken_by", "taken_at", "voided", "void_reason", "voided_by", "voided_at"}},
    {"stock_locations", {"id", "name", "kind", "active"}},
    {"suppliers", {"id", "name", "phone", "active"}},
    {"stock_items", {"id", "name", "category", "base_unit", "cost", "reorder_level", "par_level", "active"}},
    {"stock_units", {"id", "stock_item_id", "name", "factor"}},
    {"recipe_lines", {"menu_item_id", "stock_item_id", "quantity"}},
    {"goods_receipts", {"id", "receipt_no", "supplier_id", "location_id", "invoice_ref", "note", "total_cost",
                        "received_by", "received_at", "business_day"}},
    {"stock_transfers", {"id", "transfer_no", "from_location_id", "to_location_id", "note", "moved_by", "moved_at",
                         "business_day"}},
    {"stock_counts", {"id", "count_no", "location_id", "note", "counted_by", "counted_at", "business_day"}},
    {"stock_count_lines", {"count_id", "stock_item_id", "expected", "counted", "unit_cost"}},
    {"stock_moves", {"id", "stock_item_id", "location_id", "kind", "quantity", "unit_cost", "receipt_id",
                     "transfer_id", "count_id", "order_item_id", "note", "user_id", "created_at", "business_day"}},
    {"hub_notices", {"id", "text", "received_at", "dismissed_at"}},
    {"hub_settings", {"key", "value"}},
    {"hub_outbox", {"id", "kind", "data", "at"}},
};

// Every index: its table and columns ("table(a,b)"), unique or not.
struct IndexCase {
    // The index's own name, to be matched exactly. It cannot be worked out from the other fields:
    // idx_one_open_shift_each is on shifts(user_id), idx_reservations_date on the column res_date,
    // and idx_orders_day on business_day. SQLite keeps index names unique within a database, so
    // the name alone is enough to find an entry.
    std::string name;
    // Table and columns as one text, so that a single comparison covers both. The columns follow
    // the order of the index, joined by a comma with no blank: ready_at and then id on order_items
    // is written order_items(ready_at,id). The order is part of the meaning, since an index led by
    // ready_at serves a search or sort on that column and one led by id would not. A text built
    // from SQLite's answers must use the same form, or equal indexes compare as different.
    std::string on;
    // True where the index itself refuses duplicates, which here is idx_one_open_shift_each alone.
    // Uniqueness that comes from a constraint in a table definition is not recorded in this list.
    // There is also no place for a WHERE clause, so a partial index and a full one on the same
    // columns would give equal entries; a check that needs the condition has to read the index's
    // SQL.
    bool unique;
};
// Only indexes with a name of their own are listed. SQLite makes further ones for UNIQUE and some
// PRIMARY KEY constraints, with names that begin with sqlite_autoindex_, so a comparison in both
// directions must leave those out. The entries are not in alphabetical order, idx_orders_status
// standing before idx_orders_day, so sort both sides or look up by name. An index added to the
// schema or dropped from it needs the same change here.
inline const std::vector<IndexCase> kIndexes = {
    {"idx_audit_log_at", "audit_log(at)", false},
    {"idx_menu_items_category", "menu_items(category_id)", false},
    {"idx_orders_status", "orders(status)", false},
    {"idx_orders_table", "orders(table_id)", false},
    {"idx_orders_day", "orders(business_day)", false},
    {"idx_order_items_order", "order_items(order_id)", false},
    {"idx_order_items_day", "order_items(business_day)", false},
    {"idx_order_items_ticket", "order_items(ticket_id)", false},
    {"idx_order_items_voids", "order_items(voids_item_id)", false},
    {"idx_order_items_ready", "order_items(ready_at,id)", false},
    {"idx_tickets_station", "tickets(station_id,created_at)", false},
    {"idx_tickets_created", "tickets(created_at)", false},
    {"idx_payments_order", "payments(order_id)", false},
    {"idx_payments_shift", "payments(shift_id)", false},
    {"idx_one_open_shift_each", "shifts(user_id)", true},
    {"idx_shifts_day", "shifts(business_day)", false},
    {"idx_payments_day", "payments(business_day)", false},
    {"idx_stock_moves_item", "stock_moves(stock_item_id,location_id)", false},
    {"idx_stock_moves_day", "stock_moves(business_day)", false},
    {"idx_stock_moves_order_item", "stock_moves(order_item_id)", false},
    {"idx_reservations_date", "reservations(res_date)", false},
    {"idx_events_date", "events(event_date)", false},
    {"idx_deposits_shift", "deposits(shift_id)", false},
    {"idx_deposits_day", "deposits(business_day)", false},
    {"idx_door_entries_day", "door_entries(business_day)", false},
    {"idx_door_entries_shift", "door_entries(shift_id)", false},
    {"idx_orders_bar", "orders(bar_id)", false},
    {"idx_orders_reservation", "orders(reservation_id)", false},
    {"idx_orders_event", "orders(event_id)", false},
    {"idx_payments_deposit", "payments(deposit_id)", false},
};

// Every trigger and the table it is on.
inline const std::vector<std::pair<std::string, std::string>> kTriggers = {
    {"order_items_never_deleted", "order_items"},
    {"order_items_never_rewritten", "order_items"},
    {"payments_never_deleted", "payments"},
    {"payments_never_rewritten", "payments"},
    {"payments_void_is_final", "payments"},
    {"payments_phase5_never_rewritten", "payments"},
    {"cash_counts_never_changed", "cash_counts"},
    {"cash_counts_never_deleted", "cash_counts"},
    {"day_closes_are_final", "day_closes"},
    {"day_closes_never_deleted", "day_closes"},
    {"stock_moves_never_deleted", "stock_moves"},
    {"stock_moves_never_changed", "stock_moves"},
    {"stock_count_lines_final", "stock_count_lines"},
    {"stock_count_lines_never_deleted", "stock_count_lines"},
    {"deposits_never_deleted", "deposits"},
    {"deposits_never_rewritten", "deposits"},
    {"deposits_void_is_final", "deposits"},
    {"door_entries_never_deleted", "door_entries"},
    {"door_entries_never_rewritten", "door_entries"},
    {"door_entries_void_is_final", "door_entries"},
    {"cash_counts_usd_final", "cash_counts_usd"},
    {"cash_counts_usd_never_deleted", "cash_counts_usd"},
};

// The view's columns in order. Nine of them, id to voided, are also columns of payments, deposits
// and door_entries in kTables; source, le_cash and usd_cash are in no table there. The list stands
// apart from kTables, and sqlite_master likewise records a view under the type view and not table,
// so a check that walks the tables does not meet it and the view needs a check of its own. A
// column added to the view or moved within it has to change here at the same place.
inline const std::vector<std::string> kDrawerMoneyColumns = {"source",   "id",     "shift_id", "business_day",
                                                      "taken_by", "bar_id", "method",   "currency",
                                                      "amount",   "voided", "le_cash",  "usd_cash"};

}  // namespace tapfold::test
