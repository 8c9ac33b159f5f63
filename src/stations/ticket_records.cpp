/*
 * Reads station tickets from the database, shapes them for the screens and the printer, and writes
 * back line statuses and print stamps. Ticket heads and their lines come from separate statements;
 * put_lines_on joins them in memory and works out each ticket's status, which on_station_list then
 * judges. Column lists and row readers are matched by position, so a column added to one must be
 * added to the other at the same place. A print goes from claim_send to stamp_printed or
 * stamp_print_error, and a send that got neither stamp is found by mark_cut_off_sends.
 */
#include "stations/ticket_records.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <map>

#include "clock.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {
namespace {

// What is left of an ITEM line `i` once the rows that void it or move it away are counted.
#define LIVE_QUANTITY "i.quantity + COALESCE((SELECT SUM(v.quantity) FROM order_items v WHERE v.voids_item_id = i.id), 0)"
// What was voided of it (moves are not voids), as a positive number.
#define VOIDED_QUANTITY \
    "COALESCE((SELECT -SUM(v.quantity) FROM order_items v WHERE v.voids_item_id = i.id AND v.kind = 'VOID'), 0)"

// The columns are in the order head_row reads them. Users are joined with LEFT JOIN so that a
// ticket without a known creator still appears, with no waiter name.
#define TICKET_HEADS                                                                                          \
    "SELECT t.id, t.ticket_no, t.kind, t.station_id, s.name, t.order_id, o.order_no, o.kind, o.label, "       \
    "o.covers, u.name, t.created_at, t.printed_at, t.print_error, s.printer <> '', t.acknowledged_at "        \
    "FROM tickets t JOIN stations s ON s.id = t.station_id JOIN orders o ON o.id = t.order_id "               \
    "LEFT JOIN users u ON u.id = t.created_by "

// A NEW ticket's lines are the ITEM rows of its round (moved copies included); a void slip's
// are its VOID rows. CROSS JOIN keeps tickets the outer loop, so the window of tickets is found
// by time and their lines by ticket: left to guess without statistics, the engine would walk
// every order line instead.
#define TICKET_LINES                                                                                        \
    "SELECT i.ticket_id, i.id, i.name, i.quantity, " LIVE_QUANTITY ", " VOIDED_QUANTITY ", i.modifiers, "   \
    "i.note, i.void_reason, i.status, i.order_id, o.label, o.kind, i.started_at, i.ready_at, i.served_at "  \
    "FROM tickets t CROSS JOIN order_items i ON i.ticket_id = t.id JOIN orders o ON o.id = i.order_id "     \
    "WHERE i.kind = CASE t.kind WHEN 'VOID' THEN 'VOID' ELSE 'ITEM' END "

// No ORDER BY: asked to keep id order, the engine would rather walk the whole table by id
// than the window by time. The few rows of the window are put in order after reading.
constexpr std::string_view kHeadsSince = TICKET_HEADS "WHERE t.created_at >= ?1";
constexpr std::string_view kHeadsOfStationSince = TICKET_HEADS "WHERE t.created_at >= ?1 AND t.station_id = ?2";
// The window tests the ticket's created_at, not the line's, so these lines belong to the same
// tickets that kHeadsSince finds.
constexpr std::string_view kLinesSince = TICKET_LINES "AND t.created_at >= ?1";
constexpr std::string_view kLinesOfStationSince = TICKET_LINES "AND t.created_at >= ?1 AND t.station_id = ?2";

// Whether a ticket can be on a station list, as the list's own rule has it but from the stored
// rows: a void slip not yet seen, or a ticket with a live line that is not served (or, with
// ?2, one served at or after ?3). It keeps the tickets that are done out of the reading.
#define ON_STATION_LIST                                                                                         \
    "((t.kind = 'VOID' AND t.acknowledged_at IS NULL) OR (t.kind <> 'VOID' AND EXISTS (SELECT 1 "               \
    "FROM order_items i WHERE i.ticket_id = t.id AND i.kind = 'ITEM' AND " LIVE_QUANTITY " > 0 AND "            \
    "(i.status <> 'SERVED' OR (?2 AND EXISTS (SELECT 1 FROM order_items s WHERE s.ticket_id = t.id AND "        \
    "s.kind = 'ITEM' AND s.served_at >= ?3))))))"
// A ticket every bill of which (its own, and those its lines were moved to) was closed before
// ?6: nobody still at a table waits on it.
#define OF_BILLS_CLOSED_LONG_AGO                                                                               \
    "(o.status <> 'OPEN' AND COALESCE(o.closed_at, '') < ?6 AND NOT EXISTS (SELECT 1 FROM order_items m "     \
    "JOIN orders mo ON mo.id = m.order_id WHERE m.ticket_id = t.id AND "                                      \
    "(mo.status = 'OPEN' OR COALESCE(mo.closed_at, '') >= ?6)))"
// Every statement below names ?6, so all six parameters bind: ?1 the window's start, ?2 and
// ?3 the recently served rule, ?4 the room left under the cap, ?5 the station, ?6 the closing
// time before which a bill counts as long closed.
#define LIST_WINDOW "t.created_at >= ?1 AND " ON_STATION_LIST
#define OF_STATION " AND t.station_id = ?5"
// The tickets that are always listed.
constexpr std::string_view kKeptHeads = TICKET_HEADS "WHERE " LIST_WINDOW " AND NOT " OF_BILLS_CLOSED_LONG_AGO;
constexpr std::string_view kKeptHeadsOfStation =
    TICKET_HEADS "WHERE " LIST_WINDOW OF_STATION " AND NOT " OF_BILLS_CLOSED_LONG_AGO;
// Those of long-closed bills, newest first up to the room left (?4), and how many there are.
constexpr std::string_view kClosedHeads =
    TICKET_HEADS "WHERE " LIST_WINDOW " AND " OF_BILLS_CLOSED_LONG_AGO " ORDER BY t.created_at DESC LIMIT ?4";
constexpr std::string_view kClosedHeadsOfStation = TICKET_HEADS
    "WHERE " LIST_WINDOW OF_STATION " AND " OF_BILLS_CLOSED_LONG_AGO " ORDER BY t.created_at DESC LIMIT ?4";
// Uses the same conditions as kClosedHeads but without its LIMIT. The two must change together, or
// the number of tickets reported as left out no longer fits the list.
constexpr std::string_view kClosedCount = "SELECT count(*) FROM tickets t JOIN orders o ON o.id = t.order_id "
                                          "WHERE " LIST_WINDOW " AND " OF_BILLS_CLOSED_LONG_AGO;
constexpr std::string_view kClosedCountOfStation = "SELECT count(*) FROM tickets t JOIN orders o ON o.id = t.order_id "
                                                   "WHERE " LIST_WINDOW OF_STATION " AND " OF_BILLS_CLOSED_LONG_AGO;
#undef OF_STATION
#undef LIST_WINDOW
#undef OF_BILLS_CLOSED_LONG_AGO
// The lines of the tickets whose ids are in the JSON array ?1.
constexpr std::string_view kLinesOfTickets = TICKET_LINES "AND t.id IN (SELECT value FROM json_each(?1))";
#undef ON_STATION_LIST

constexpr std::string_view kLiveLinesOfTicket =
    "SELECT i.id FROM order_items i WHERE i.ticket_id = ?1 AND i.kind = 'ITEM' AND " LIVE_QUANTITY " > 0";
// Gives one row holding true or false for a line that exists and no row for an unknown id. A line
// counts as sent once it has a ticket_id.
constexpr std::string_view kIsLiveSentLine =
    "SELECT i.kind = 'ITEM' AND i.ticket_id IS NOT NULL AND " LIVE_QUANTITY " > 0 FROM order_items i WHERE i.id = ?1";
// Each COALESCE keeps the first time a stage was reached, and stepping back clears the stages
// after it. From SERVED to READY, started_at and ready_at stay and served_at becomes NULL; from
// NEW straight to SERVED, all three get the same time.
constexpr std::string_view kSetLineStatus =
    "UPDATE order_items SET status = ?1, "
    "started_at = CASE WHEN ?1 = 'NEW' THEN NULL "
    "ELSE COALESCE(started_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) END, "
    "ready_at = CASE WHEN ?1 IN ('READY', 'SERVED') "
    "THEN COALESCE(ready_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ELSE NULL END, "
    "served_at = CASE WHEN ?1 = 'SERVED' THEN COALESCE(served_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ELSE NULL END "
    "WHERE id = ?2";

// With ?1 = 0 the test on ?2 is skipped and all bills are read. The LEFT JOINs keep lines without
// a station and bills without a table. Ordering by ready_at also decides the order of the groups,
// because ready_groups opens a group at a bill's first line.
constexpr std::string_view kReadyLines =
    "SELECT i.id, i.name, " LIVE_QUANTITY ", i.modifiers, s.name, i.ready_at, o.id, o.order_no, o.label, o.kind\n"
    "FROM order_items i JOIN orders o ON o.id = i.order_id LEFT JOIN stations s ON s.id = i.station_id\n"
    "LEFT JOIN dining_tables dt ON dt.id = o.table_id\n"
    "WHERE i.kind = 'ITEM' AND i.status = 'READY' AND o.status <> 'CANCELLED' AND " LIVE_QUANTITY " > 0\n"
    "AND (?1 = 0 OR o.opened_by = ?2 OR dt.waiter_id = ?2)\n"
    "ORDER BY i.ready_at, i.id";

// A bill with an empty label gives its kind as stored, such as TAB, rather than the words
// order_display_label uses on the screens.
constexpr std::string_view kPrintHead =
    "SELECT s.printer, s.name, t.ticket_no, t.kind, COALESCE(NULLIF(o.label, ''), o.kind), o.order_no, o.covers, "
    "COALESCE(u.name, ''), t.created_at, t.order_id, t.printed_at\n"
    "FROM tickets t JOIN stations s ON s.id = t.station_id JOIN orders o ON o.id = t.order_id "
    "LEFT JOIN users u ON u.id = t.created_by\n"
    "WHERE t.id = ?1";
// Void rows hold negative quantities, so ABS prints -2 as 2. The quantity is the ordered one,
// untouched by later voids, and the order_id test leaves out lines that now sit on another bill.
constexpr std::string_view kPrintLines =
    "SELECT ABS(quantity), name, modifiers, CASE WHEN kind = 'VOID' THEN void_reason ELSE note END "
    "FROM order_items WHERE ticket_id = ?1 AND order_id = ?2 AND kind = ?3 ORDER BY id";

#undef TICKET_LINES
#undef TICKET_HEADS
#undef VOIDED_QUANTITY
#undef LIVE_QUANTITY

// The order matters: a status's position here is its rank in status_rank.
constexpr std::array<std::string_view, 4> kItemStatuses = {"NEW", "PREPARING", "READY", "SERVED"};

// NEW 0 ... SERVED 3; anything else counts as NEW.
std::size_t status_rank(std::string_view status) {
    const auto it = std::ranges::find(kItemStatuses, status);
    return it == kItemStatuses.end() ? 0 : static_cast<std::size_t>(it - kItemStatuses.begin());
}

// The bill's stored label goes into a local because TicketView keeps only the label to display.
// Status and items stay empty until put_lines_on fills them.
Result<TicketView> head_row(const db::Statement& st) {
    TicketView t;
    std::string order_label;
    auto r = db::RowReader(st)
                 .read(t.id).read(t.ticket_no).read(t.kind).read(t.station_id).read(t.station_name).read(t.order_id)
                 .read(t.order_no).read(t.order_kind).read(order_label).read(t.covers).read(t.waiter)
                 .read(t.created_at).read(t.printed_at).read(t.print_error).read(t.has_printer)
                 .read(t.acknowledged_at).finish(std::move(t));
    // The fallback word needs the bill's kind, and t has been moved into r by now, so both are
    // taken from r.
    if (r) r->label = order_display_label(order_label, r->order_kind);
    return r;
}

// A line row with its ticket id, before it is shaped for its ticket's kind.
struct LineRow {
    std::int64_t ticket_id = 0;
    std::int64_t id = 0;
    std::string name;
    // As stored, so negative on a VOID row.
    std::int64_t quantity = 0;
    // For an order of 3 with a VOID row of -1 and a moved-away row of -2, live is 3 - 3 = 0 and
    // voided is 1.
    std::int64_t live = 0;
    std::int64_t voided = 0;
    std::string modifiers;
    std::string note;
    std::string void_reason;
    std::string status;
    // The bill the row is on, which can differ from the ticket's own bill after a move.
    std::int64_t order_id = 0;
    std::string order_label;
    std::string order_kind;
    std::optional<std::string> started_at;
    std::optional<std::string> ready_at;
    std::optional<std::string> served_at;
};

Result<LineRow> line_row(const db::Statement& st) {
    LineRow l;
    return db::RowReader(st)
        .read(l.ticket_id).read(l.id).read(l.name).read(l.quantity).read(l.live).read(l.voided).read(l.modifiers)
        .read(l.note).read(l.void_reason).read(l.status).read(l.order_id).read(l.order_label).read(l.order_kind)
        .read(l.started_at).read(l.ready_at).read(l.served_at).finish(std::move(l));
}

// Moves the strings out of the line, so the line must not be used afterwards. The ticket has to
// carry its kind and order_id already, since both decide how the line is shaped.
KitchenItem kitchen_item(const TicketView& ticket, LineRow&& l) {
    KitchenItem k;
    k.id = l.id;
    k.name = std::move(l.name);
    k.modifiers = std::move(l.modifiers);
    if (ticket.kind == "VOID") {
        // A void row of -2 is shown as 2. The slip returns early, leaving voided at 0 and the
        // three times empty.
        k.quantity = -l.quantity;
        k.note = std::move(l.void_reason);
        k.status = "VOID";
        return k;
    }
    // A line with nothing left is still put on the ticket with quantity 0, and ticket_status
    // passes over it.
    k.quantity = l.live;
    k.voided = l.voided;
    k.note = std::move(l.note);
    k.status = std::move(l.status);
    // Set only for a line that has left the ticket's own bill, so an empty now_on means it hasn't
    // moved.
    if (l.order_id != ticket.order_id) k.now_on = order_display_label(l.order_label, l.order_kind);
    k.started_at = std::move(l.started_at);
    k.ready_at = std::move(l.ready_at);
    k.served_at = std::move(l.served_at);
    return k;
}

// Whether the station screen keeps a ticket: not VOIDED, not an acknowledged void slip, and not
// SERVED unless recently served and asked for.
bool on_station_list(const TicketView& t, bool recent, std::string_view serve_cutoff) {
    if (t.status == "VOIDED") return false;
    if (t.kind == "VOID" && t.acknowledged_at) return false;
    // A void slip not yet acknowledged has the status VOID and is kept here too.
    if (t.status != "SERVED") return true;
    if (!recent) return false;
    // Views into the strings of t.items, which stay unchanged during the call. Times are compared
    // as text, which follows time order because they share one UTC format with the year first.
    std::optional<std::string_view> last_served;
    for (const auto& i : t.items)
        if (i.served_at && (!last_served || *i.served_at > *last_served)) last_served = *i.served_at;
    // The latest serve decides: with a cutoff of 12:00, lines served at 11:50 and 12:05 keep the
    // ticket. Without any serve time the ticket is dropped.
    return last_served && *last_served >= serve_cutoff;
}

// The bill's columns go to the out parameters because ReadyLine has no place for them;
// ready_groups needs them to find or open the line's group.
Result<ReadyLine> ready_row(const db::Statement& st, std::int64_t& order_id, std::int64_t& order_no, std::string& label,
                            std::string& kind) {
    ReadyLine l;
    return db::RowReader(st)
        .read(l.id).read(l.name).read(l.quantity).read(l.modifiers).read(l.station_name).read(l.ready_at)
        .read(order_id).read(order_no).read(label).read(kind).finish(std::move(l));
}

}  // namespace

// Each key is written even when its value is empty, with or_null standing in for the optional
// ones, so readers can count on the same set of keys.
Json to_json(const KitchenItem& i) {
    Json j;
    j["id"] = i.id;
    j["name"] = i.name;
    j["quantity"] = i.quantity;
    j["voided"] = i.voided;
    j["modifiers"] = i.modifiers;
    j["note"] = i.note;
    j["status"] = i.status;
    j["nowOn"] = or_null(i.now_on);
    j["startedAt"] = or_null(i.started_at);
    j["readyAt"] = or_null(i.ready_at);
    j["servedAt"] = or_null(i.served_at);
    return j;
}

// Expects a ticket that has been through put_lines_on; before that, status is an empty string and
// items is an empty list.
Json to_json(const TicketView& t) {
    Json j;
    j["id"] = t.id;
    j["ticketNo"] = t.ticket_no;
    j["kind"] = t.kind;
    j["stationId"] = t.station_id;
    j["stationName"] = t.station_name;
    j["orderId"] = t.order_id;
    j["orderNo"] = t.order_no;
    j["orderKind"] = t.order_kind;
    j["label"] = t.label;
    j["covers"] = t.covers;
    j["waiter"] = or_null(t.waiter);
    j["createdAt"] = t.created_at;
    j["printedAt"] = or_null(t.printed_at);
    j["printError"] = t.print_error;
    j["hasPrinter"] = t.has_printer;
    j["acknowledgedAt"] = or_null(t.acknowledged_at);
    j["status"] = t.status;
    j["items"] = json_list(t.items);
    return j;
}

Json to_json(const ReadyLine& l) {
    Json j;
    j["id"] = l.id;
    j["name"] = l.name;
    j["quantity"] = l.quantity;
    j["modifiers"] = l.modifiers;
    j["stationName"] = or_null(l.station_name);
    j["readyAt"] = or_null(l.ready_at);
    return j;
}

Json to_json(const ReadyGroup& g) {
    Json j;
    j["orderId"] = g.order_id;
    j["orderNo"] = g.order_no;
    j["label"] = g.label;
    j["items"] = json_list(g.items);
    return j;
}

std::string order_display_label(std::string_view label, std::string_view kind) {
    // Trimming is only for the test, and a usable label is returned with its spaces. A label of
    // three spaces on a TAB bill gives "Tab".
    if (!trim_unicode(label).empty()) return std::string(label);
    if (kind == "TAB") return "Tab";
    if (kind == "COUNTER") return "Bar counter";
    if (kind == "TAKEAWAY") return "Takeaway";
    return "Table";
}

// Lines of READY, PREPARING and a NEW one with quantity 0 give PREPARING, because the NEW line has
// nothing left to make.
std::optional<std::string> ticket_status(const std::vector<KitchenItem>& lines) {
    const KitchenItem* least = nullptr;
    for (const auto& l : lines)
        if (l.quantity > 0 && (!least || status_rank(l.status) < status_rank(least->status))) least = &l;
    if (!least) return std::nullopt;
    return least->status;
}

std::string minutes_ago_utc(int minutes) { return clock::utc_stamp(clock::now() - std::chrono::minutes(minutes)); }

// Strict, unlike status_rank, which accepts an unknown word and ranks it as NEW.
bool is_item_status(std::string_view status) { return std::ranges::find(kItemStatuses, status) != kItemStatuses.end(); }

namespace {

// Puts each line on its ticket and computes the tickets' status, in ticket id order.
void put_lines_on(std::vector<TicketView>& tickets, std::vector<LineRow>& lines) {
    // Sort before by_id is built: the map holds pointers into this vector, and sorting or growing
    // it later would leave them pointing at the wrong ticket or at freed memory.
    std::ranges::sort(tickets, {}, &TicketView::id);
    // The line queries have no ORDER BY, so this sort is what gives a ticket's items their id
    // order.
    std::ranges::sort(lines, {}, &LineRow::id);
    std::map<std::int64_t, TicketView*> by_id;
    for (auto& t : tickets) by_id.emplace(t.id, &t);
    for (auto& l : lines)
        if (auto it = by_id.find(l.ticket_id); it != by_id.end())
            it->second->items.push_back(kitchen_item(*it->second, std::move(l)));
    // A ticket of another kind than VOID with no live line gets VOIDED, which on_station_list
    // removes. VOID marks a slip and VOIDED a ticket with nothing left, so the two must not be
    // mixed up.
    for (auto& t : tickets) t.status = t.kind == "VOID" ? "VOID" : ticket_status(t.items).value_or("VOIDED");
}

}  // namespace

Result<std::vector<TicketView>> tickets_with_lines(db::Connection& conn, std::string_view since,
                                                   std::optional<std::int64_t> station) {
    auto tickets = station ? TRY(db::read_all<TicketView>(conn, kHeadsOfStationSince, head_row, since, *station))
                           : TRY(db::read_all<TicketView>(conn, kHeadsSince, head_row, since));
    // Every line of the same window in one read rather than one read per ticket; lines of a
    // ticket committed after the heads were read find no head and are left out.
    auto lines = station ? TRY(db::read_all<LineRow>(conn, kLinesOfStationSince, line_row, since, *station))
                         : TRY(db::read_all<LineRow>(conn, kLinesSince, line_row, since));
    put_lines_on(tickets, lines);
    return tickets;
}

Result<StationList> recent_tickets(db::Connection& conn, std::optional<std::int64_t> station, bool recent) {
    // The three cutoffs are taken once and shared by the statements and the final filter, so a
    // ticket isn't judged against different times along the way.
    const auto since = minutes_ago_utc(kListedMinutes);
    const auto serve_cutoff = minutes_ago_utc(30);
    const auto closed_before = minutes_ago_utc(kLongClosedMinutes);
    // The 0 only fills ?5 when no station was given; the statements chosen in that case don't test
    // the station.
    const std::int64_t station_id = station.value_or(0);
    // The arguments are bound by position as ?1 to ?6, so their order here must follow the
    // numbering in the SQL.
    const auto heads = [&](std::string_view sql, std::int64_t room) {
        return db::read_all<TicketView>(conn, sql, head_row, since, recent, serve_cutoff, room, station_id,
                                        closed_before);
    };
    // Only the tickets that can be on the list are read. Those of open and lately closed bills
    // are all listed, however many; the cap only takes the oldest of long-closed bills off.
    StationList list;
    // The room is 0 because the kept statements have no LIMIT and don't use ?4.
    list.tickets = TRY(heads(station ? kKeptHeadsOfStation : kKeptHeads, 0));
    // With 150 kept tickets the room is 50; with 230 it is 0, and LIMIT 0 then reads no
    // long-closed ticket. The size is made signed first so that the subtraction can go below zero.
    const auto room = std::max<std::int64_t>(0, kMostOnStationList - static_cast<std::int64_t>(list.tickets.size()));
    auto closed = TRY(heads(station ? kClosedHeadsOfStation : kClosedHeads, room));
    // Fewer rows than the room means nothing was cut off, so the count is skipped. With a room of
    // 50 filled and 63 counted, left_out is 13. A room of 0 also gets here, and then the whole
    // count is left out.
    if (std::cmp_equal(closed.size(), room)) {
        const auto all_closed = TRY(db::read_count(conn, station ? kClosedCountOfStation : kClosedCount, since, recent,
                                                   serve_cutoff, room, station_id, closed_before));
        list.left_out = all_closed - room;
    }
    std::ranges::move(closed, std::back_inserter(list.tickets));
    Json ids = Json::array();
    for (const auto& t : list.tickets) ids.push_back(t.id);
    // The ids travel as one JSON text such as [3,7], so a single statement with one parameter
    // serves a list of any length.
    auto lines = TRY(db::read_all<LineRow>(conn, kLinesOfTickets, line_row, ids.dump()));
    put_lines_on(list.tickets, lines);
    // Must come after put_lines_on, because the rule needs the computed status and the items. The
    // SQL only narrowed what was read; this decides by the lines just read.
    std::erase_if(list.tickets, [&](const TicketView& t) { return !on_station_list(t, recent, serve_cutoff); });
    return list;
}

// A missing counter row reads as 0 rather than as an error.
Result<std::int64_t> read_tickets_version(db::Connection& conn) {
    return db::read_count(conn, "SELECT ifnull((SELECT value FROM counters WHERE name = 'tickets.version'), 0)");
}

// Expects in.status to pass is_item_status, since it is written as given.
Result<void> set_line_status(db::Connection& conn, const StatusInput& in) {
    std::vector<std::int64_t> ids = in.item_ids;
    if (in.ticket_id) {
        const auto kind = TRY(db::read_first_text(conn, "SELECT kind FROM tickets WHERE id = ?1", *in.ticket_id));
        if (!kind) return fail(Error::not_found());
        if (*kind == "VOID") return fail(Error::bad_request("a void ticket is acknowledged, not made"));
        // Only live lines are gathered, so a voided line on the ticket doesn't make the check
        // below refuse the whole change.
        const auto live = TRY(db::read_all<std::int64_t>(
            conn, kLiveLinesOfTicket, [](const db::Statement& st) { return db::read_int(st, 0); }, *in.ticket_id));
        ids.insert(ids.end(), live.begin(), live.end());
    }
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Reached when the ticket's lines are all voided or moved away, and also when the request
    // names neither a ticket nor a line.
    if (ids.empty()) return fail(Error::bad_request("nothing left on that ticket to change"));
    const auto is_live_sent_line = [&](std::int64_t id) -> Result<bool> {
        const auto row = TRY(db::maybe_first_row(conn, kIsLiveSentLine, id));
        return row && TRY(db::read_bool(*row, 0));
    };
    for (const auto id : ids) {
        // Checks and writes alternate, so lines before a refused one have already been changed.
        // Only the caller's rollback undoes them, which is why this has to run in a transaction.
        if (!TRY(is_live_sent_line(id)))
            return fail(Error::bad_request("one of those items wasn't sent to a station, or has been voided"));
        TRY(conn.execute(kSetLineStatus, in.status, id));
    }
    return {};
}

// Acknowledging twice succeeds: the second UPDATE still matches the row and counts as a change,
// while COALESCE keeps the first time.
Result<void> acknowledge_void_ticket(db::Connection& conn, std::int64_t ticket_id) {
    return require_row_changed(TRY(conn.execute(
        "UPDATE tickets SET acknowledged_at = COALESCE(acknowledged_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
        "WHERE id = ?1 AND kind = 'VOID'",
        ticket_id)));
}

Result<std::vector<ReadyGroup>> ready_groups(db::Connection& conn, std::optional<std::int64_t> own_bills_of) {
    std::vector<ReadyGroup> groups;
    // Holds positions in groups rather than pointers, because push_back may move the groups in
    // memory.
    std::map<std::int64_t, std::size_t> group_of_order;
    auto st = TRY(conn.prepare_cached(kReadyLines));
    st.bind_all(own_bills_of.has_value(), own_bills_of.value_or(0));
    while (TRY(st.step())) {
        std::int64_t order_id = 0, order_no = 0;
        std::string label, kind;
        auto line = TRY(ready_row(st, order_id, order_no, label, kind));
        // groups.size() is the position a new group is about to take; for a bill already seen,
        // emplace changes nothing and returns its old position. Bills 7, 9, 7 give two groups, and
        // the third line joins the first of them.
        auto [it, added] = group_of_order.emplace(order_id, groups.size());
        if (added) groups.push_back(ReadyGroup{order_id, order_no, order_display_label(label, kind), {}});
        groups[it->second].items.push_back(std::move(line));
    }
    return groups;
}

Result<std::optional<TicketPrint>> read_ticket_print(db::Connection& conn, std::int64_t ticket_id) {
    TicketPrint t;
    std::string kind;
    {
        // The inner block ends the head row's life before the lines are queried; what is needed
        // from it is in t and kind by then.
        const auto head = TRY(db::maybe_first_row(conn, kPrintHead, ticket_id));
        if (!head) return std::optional<TicketPrint>{};
        TRY(db::RowReader(*head)
                .read(t.printer).read(t.station_name).read(t.ticket_no).read(kind).read(t.label).read(t.order_no)
                .read(t.covers).read(t.sender).read(t.created_at).read(t.order_id).read(t.printed_at).finish());
    }
    t.is_void = kind == "VOID";
    t.lines = TRY(db::read_all<TicketPrintLine>(
        conn, kPrintLines,
        [](const db::Statement& st) {
            TicketPrintLine l;
            return db::RowReader(st).read(l.quantity).read(l.name).read(l.modifiers).read(l.note).finish(std::move(l));
        },
        ticket_id, t.order_id, t.is_void ? "VOID" : "ITEM"));
    return std::optional<TicketPrint>{std::move(t)};
}

Result<std::optional<std::string>> ticket_printer(db::Connection& conn, std::int64_t ticket_id) {
    const auto row = TRY(db::maybe_first_row(
        conn, "SELECT s.printer FROM tickets t JOIN stations s ON s.id = t.station_id WHERE t.id = ?1", ticket_id));
    if (!row) return std::optional<std::string>{};
    return std::optional<std::string>{TRY(db::read_text(*row, 0))};
}

// IS treats two NULLs as equal, so a ticket never printed matches an empty printed_at, where =
// would match nothing. The send_started_at set here stays until one of the stamps clears it.
Result<bool> claim_send(db::Connection& conn, std::int64_t ticket_id, const std::optional<std::string>& printed_at) {
    const auto changed = TRY(conn.execute(
        "UPDATE tickets SET send_started_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1 AND printed_at IS ?2",
        ticket_id, printed_at));
    return changed > 0;
}

// Clears the old failure text along with the begun mark, so a successful reprint also removes an
// earlier error.
Result<void> stamp_printed(db::Connection& conn, std::int64_t ticket_id) {
    TRY(conn.execute("UPDATE tickets SET printed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), print_error = '', "
                     "send_started_at = NULL WHERE id = ?1",
                     ticket_id));
    return {};
}

Result<void> stamp_print_error(db::Connection& conn, std::int64_t ticket_id, std::string_view failure) {
    TRY(conn.execute("UPDATE tickets SET print_error = ?1, send_started_at = NULL WHERE id = ?2", failure, ticket_id));
    return {};
}

// The list is read in full before the first update. Clearing send_started_at keeps the next start
// from finding the same sends, and the returned list tells the caller which tickets were marked.
Result<std::vector<CutOffSend>> mark_cut_off_sends(db::Connection& conn,
                                                    const std::function<std::string(std::string_view)>& words) {
    const auto cut_off = TRY(db::read_all<CutOffSend>(
        conn,
        "SELECT t.id, s.printer FROM tickets t JOIN stations s ON s.id = t.station_id "
        "WHERE t.send_started_at IS NOT NULL ORDER BY t.id",
        [](const db::Statement& st) {
            CutOffSend c;
            return db::RowReader(st).read(c.id).read(c.printer).finish(std::move(c));
        }));
    for (const auto& c : cut_off)
        TRY(conn.execute("UPDATE tickets SET print_error = ?1, send_started_at = NULL WHERE id = ?2", words(c.printer),
                         c.id));
    return cut_off;
}

// Tickets with a print_error are passed over, so one that stamp_never_sent marked with a non-empty
// reason isn't returned again.
Result<std::vector<WaitingTicket>> unprinted_tickets(db::Connection& conn, std::string_view since) {
    return db::read_all<WaitingTicket>(
        conn,
        "SELECT t.id, t.created_at FROM tickets t JOIN stations s ON s.id = t.station_id "
        "WHERE t.created_at >= ?1 AND t.printed_at IS NULL AND t.print_error = '' AND s.printer <> '' AND s.active = 1 "
        "ORDER BY t.id",
        [](const db::Statement& st) {
            WaitingTicket w;
            return db::RowReader(st).read(w.id).read(w.created_at).finish(std::move(w));
        },
        since);
}

// The conditions sit in the UPDATE itself, so a ticket printed or marked after unprinted_tickets
// read it is left alone and the result is false.
Result<bool> stamp_never_sent(db::Connection& conn, std::int64_t ticket_id, std::string_view why) {
    const auto changed = TRY(conn.execute(
        "UPDATE tickets SET print_error = ?1 WHERE id = ?2 AND printed_at IS NULL AND print_error = ''", why, ticket_id));
    return changed > 0;
}

}  // namespace tapfold::server::api
