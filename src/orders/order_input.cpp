/*
 * Checks the header fields sent for a bill, picks the bar that serves it, and keeps the table of
 * client references that lets a repeated request be recognised. Validation comes first, because
 * the table id in its result, not the one sent, is what bar selection should be given. Reference
 * lookups run before a write and recording runs after it, on the same connection, so that the row
 * can carry the ids the write produced. Lookup and recording trim references alike, so stray
 * spaces cannot make a resend look new.
 */
#include "orders/order_input.hpp"

#include "core/util.hpp"
#include "db/columns.hpp"
#include "menu/floor_records.hpp"
#include "orders/client_ref.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::size_t kLongestLabel = 60;
constexpr std::int64_t kMostCovers = 200;

bool is_order_kind(std::string_view kind) {
    return kind == "TABLE" || kind == "COUNTER" || kind == "TAKEAWAY" || kind == "TAB";
}

// The trimmed reference; none when nothing is left.
std::optional<std::string_view> trimmed_ref(const std::optional<std::string>& ref) {
    // The result is a view into the caller's string, so that string has to outlive it.
    if (!ref) return std::nullopt;
    const auto t = trim_unicode(*ref);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

Error table_not_on_plan() { return Error::bad_request("that table isn't on the floor plan"); }

Result<OrderHeader> validate_order_input(db::Connection& conn, const OrderInput& in) {
    if (!is_order_kind(in.kind)) return fail(Error::bad_request("choose table, counter, takeaway or tab"));
    if (in.covers < 0 || in.covers > kMostCovers)
        return fail(Error::bad_request("the number of guests doesn't look right"));
    // Trimming comes before the cut, so leading spaces don't use up the 60. The table id starts
    // empty and is set only in the TABLE branch, which drops an id sent with another kind.
    OrderHeader h{in.kind, std::string(unicode_prefix(trim_unicode(in.label), kLongestLabel)), std::nullopt};
    if (in.kind == "TAB" && h.label.empty()) return fail(Error::bad_request("give the tab a name"));
    if (in.kind == "TABLE") {
        // An id beats any label sent with it. Without one, a typed label is enough, and the bill
        // then has no table id.
        if (in.table_id) {
            auto name = TRY(active_table_name(conn, *in.table_id));
            if (!name) return fail(table_not_on_plan());
            h.table_id = in.table_id;
            h.label = std::move(*name);
        } else if (h.label.empty()) {
            return fail(Error::bad_request("say which table"));
        }
    }
    return h;
}

Result<std::optional<std::int64_t>> resolve_order_bar(db::Connection& conn, std::optional<std::int64_t> bar_id,
                                                      std::optional<std::int64_t> table_id) {
    if (bar_id) {
        if (!TRY(active_bar_exists(conn, *bar_id))) return fail(Error::bad_request("that bar isn't in use"));
        return bar_id;
    }
    if (table_id) return active_area_bar_of_table(conn, *table_id);
    return std::optional<std::int64_t>{};
}

Result<std::optional<std::int64_t>> find_client_request(db::Connection& conn, const std::optional<std::string>& ref,
                                                        std::initializer_list<std::string_view> kinds) {
    const auto t = trimmed_ref(ref);
    if (!t) return std::optional<std::int64_t>{};
    return find_ref_of_kinds(conn, "SELECT kind, order_id FROM client_requests WHERE ref = ?1", *t, kinds);
}

Result<void> record_client_request(db::Connection& conn, const std::optional<std::string>& ref, std::string_view kind,
                                   std::int64_t order_id, std::optional<std::int64_t> result_id) {
    const auto t = trimmed_ref(ref);
    if (!t) return {};
    // This counts bytes after trimming: 78 letters between two spaces pass, while 41 two-byte
    // letters make 82 and are refused.
    if (t->size() > kLongestClientRef) return fail(Error::bad_request("that request reference is too long"));
    TRY(refuse_closed_client_ref(conn, *t));
    TRY(conn.execute("INSERT INTO client_requests (ref, kind, order_id, result_id) VALUES (?1, ?2, ?3, ?4)", *t, kind,
                     order_id, result_id));
    return {};
}

Result<std::optional<RecordedWrite>> find_resent_write(db::Connection& conn, const std::optional<std::string>& ref,
                                                       std::string_view kind, std::int64_t order_id) {
    const auto t = trimmed_ref(ref);
    if (!t) return std::optional<RecordedWrite>{};
    auto st = TRY(db::maybe_first_row(conn, "SELECT kind, order_id, result_id FROM client_requests WHERE ref = ?1", *t));
    // No row here doesn't yet mean the reference is free: it may belong to a write kept elsewhere,
    // which must be refused before answering none.
    if (!st) {
        TRY(refuse_client_ref_of_another_write(conn, *t));
        return std::optional<RecordedWrite>{};
    }
    std::string recorded_kind;
    RecordedWrite earlier;
    TRY(db::RowReader(*st).read(recorded_kind).read(earlier.order_id).read(earlier.result_id).finish());
    if (recorded_kind != kind) return fail(reference_used_elsewhere());
    if (earlier.order_id != order_id) return fail(Error::bad_request("that request was sent to another bill"));
    return std::optional<RecordedWrite>{earlier};
}

}  // namespace tapfold::server::api
