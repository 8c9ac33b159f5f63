#pragma once
// Station tickets as the screens, the ready list and the printer read them: the request and
// answer records, the shared reading of tickets with their lines and status, and the print
// stamps. The tables are tickets and the ticket columns of order_items.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "stations/print_layout.hpp"

namespace tapfold::server::api {

// ---- Requests ----

// GET /api/tickets: one station's tickets only, and whether SERVED tickets served in the last
// half hour stay on the list.
struct TicketsQuery {
    std::optional<std::int64_t> station;
    bool recent = false;
    static constexpr bool in_query = true;
    static constexpr auto fields = std::tuple{field("station", &TicketsQuery::station),
                                              field("recent", &TicketsQuery::recent, or_default)};
};

// POST /api/tickets/status: the live lines of a NEW ticket and/or single lines, to one status.
struct StatusInput {
    std::optional<std::int64_t> ticket_id;
    std::vector<std::int64_t> item_ids;
    std::string status;
    static constexpr std::string_view record_name = "StatusInput";
    static constexpr auto fields = std::tuple{field("ticketId", &StatusInput::ticket_id),
                                              field("itemIds", &StatusInput::item_ids, or_default),
                                              field("status", &StatusInput::status)};
};

// GET /api/tickets/ready: a waiter sees only their own bills unless they ask for all.
struct ReadyQuery {
    bool all = false;
    static constexpr bool in_query = true;
    static constexpr auto fields = std::tuple{field("all", &ReadyQuery::all, or_default)};
};

// ---- Answers ----

// One line of a ticket on the station screen.
struct KitchenItem {
    std::int64_t id = 0;
    std::string name;
    std::int64_t quantity = 0;  // live quantity; on a void slip, what was voided
    std::int64_t voided = 0;
    std::string modifiers;
    std::string note;    // a void slip shows the reason
    std::string status;  // ItemStatus, or "VOID" on a void slip
    std::optional<std::string> now_on;  // the bill a moved line is on now
    std::optional<std::string> started_at;
    std::optional<std::string> ready_at;
    std::optional<std::string> served_at;
};

struct TicketView {
    std::int64_t id = 0;
    std::int64_t ticket_no = 0;
    std::string kind;  // NEW or VOID
    std::int64_t station_id = 0;
    std::string station_name;
    std::int64_t order_id = 0;
    std::int64_t order_no = 0;
    std::string order_kind;
    std::string label;
    std::int64_t covers = 0;
    std::optional<std::string> waiter;
    std::string created_at;
    std::optional<std::string> printed_at;
    std::string print_error;
    bool has_printer = false;
    std::optional<std::string> acknowledged_at;
    std::string status;  // computed from the lines
    std::vector<KitchenItem> items;
};

struct ReadyLine {
    std::int64_t id = 0;
    std::string name;
    std::int64_t quantity = 0;
    std::string modifiers;
    std::optional<std::string> station_name;
    std::optional<std::string> ready_at;
};

// One bill's ready lines.
struct ReadyGroup {
    std::int64_t order_id = 0;
    std::int64_t order_no = 0;
    std::string label;
    std::vector<ReadyLine> items;
};

Json to_json(const KitchenItem& i);
Json to_json(const TicketView& t);
Json to_json(const ReadyLine& l);
Json to_json(const ReadyGroup& g);

// ---- Shared rules ----

// The bill's label as stored when it has anything but white space, else a word for its kind:
// "Tab", "Bar counter", "Takeaway" or "Table".
std::string order_display_label(std::string_view label, std::string_view kind);

// The status of a NEW ticket: that of its least advanced line with something left (NEW, then
// PREPARING, READY, SERVED); none when every line was voided or moved away.
std::optional<std::string> ticket_status(const std::vector<KitchenItem>& lines);

// The UTC time `minutes` ago, written as the database stores times.
std::string minutes_ago_utc(int minutes);

// Exactly NEW, PREPARING, READY or SERVED.
bool is_item_status(std::string_view status);

// ---- Reads and writes ----

// The tickets made since `since` (a stored UTC time), of one station or of all, each with its
// lines and computed status, in ticket id order.
Result<std::vector<TicketView>> tickets_with_lines(db::Connection& conn, std::string_view since,
                                                   std::optional<std::int64_t> station);

// The most tickets a station list holds when a station never bumps its tickets. Only tickets of
// bills closed long ago give way to it, the oldest first: a ticket of a bill that is open, or
// was closed lately, is always listed, however many there are.
inline constexpr std::int64_t kMostOnStationList = 200;
// How long a bill has been closed before its tickets may give way to the cap.
inline constexpr int kLongClosedMinutes = 60;

// How far back the station screens list tickets: 18 hours.
inline constexpr int kListedMinutes = 1080;

// A station list and how many tickets the cap left out of it.
struct StationList {
    std::vector<TicketView> tickets;
    std::int64_t left_out = 0;
};

// The station screen's list: the last 18 hours, less VOIDED tickets, acknowledged void slips
// and SERVED tickets (kept for 30 minutes after their last serve when `recent`), under the cap
// above, in ticket id order.
Result<StationList> recent_tickets(db::Connection& conn, std::optional<std::int64_t> station, bool recent);
// Counts every write that can change a station list (the schema's triggers on tickets, their
// lines, bills, stations and staff names); with the time it makes the list's ETag.
Result<std::int64_t> read_tickets_version(db::Connection& conn);

// Sets lines to a status. Takes the live lines of a NEW ticket and the given lines; refuses the
// whole change when any of them is not a live line sent to a station. Call it inside the
// change's transaction.
Result<void> set_line_status(db::Connection& conn, const StatusInput& in);

// Marks a void slip seen, keeping the first time; NotFound for a NEW or missing ticket.
Result<void> acknowledge_void_ticket(db::Connection& conn, std::int64_t ticket_id);

// The ready lines grouped by bill; with `own_bills_of`, only that person's bills (opened by
// them, or at a table they look after).
Result<std::vector<ReadyGroup>> ready_groups(db::Connection& conn, std::optional<std::int64_t> own_bills_of);

// A ticket as the printer prints it: its own bill's lines with their ordered quantities (a
// void slip's with what was voided). None when no ticket has the id.
Result<std::optional<TicketPrint>> read_ticket_print(db::Connection& conn, std::int64_t ticket_id);
// The printer address of a ticket's station ('' for none); none when no ticket has the id.
Result<std::optional<std::string>> ticket_printer(db::Connection& conn, std::int64_t ticket_id);
// At the printer's turn, before the first byte goes out: marks the ticket's send as begun,
// only while its printed_at is still the one given (none: never printed). False when someone
// printed it meanwhile, so this send must not go out.
Result<bool> claim_send(db::Connection& conn, std::int64_t ticket_id, const std::optional<std::string>& printed_at);
// After a send: printed now, or why not (printed_at keeps the last good print); either ends it.
Result<void> stamp_printed(db::Connection& conn, std::int64_t ticket_id);
Result<void> stamp_print_error(db::Connection& conn, std::int64_t ticket_id, std::string_view failure);
// At start-up: the sends the program's end cut off (begun, never ended), marked with the words
// for their printer; the printer may have taken some or all of each.
struct CutOffSend {
    std::int64_t id = 0;
    std::string printer;
};
Result<std::vector<CutOffSend>> mark_cut_off_sends(db::Connection& conn,
                                                    const std::function<std::string(std::string_view)>& words);
// A ticket of a printing station (active, with a printer) made since `since` that was neither
// printed nor marked: a stop came while it waited for its printer. In ticket id order.
struct WaitingTicket {
    std::int64_t id = 0;
    std::string created_at;
};
Result<std::vector<WaitingTicket>> unprinted_tickets(db::Connection& conn, std::string_view since);
// Why a ticket that was meant to print by itself never went to the printer; only on a ticket
// nobody has printed or tried since (no printed_at, no print_error); whether it was marked.
Result<bool> stamp_never_sent(db::Connection& conn, std::int64_t ticket_id, std::string_view why);

}  // namespace tapfold::server::api
