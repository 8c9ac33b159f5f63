/*
 * Lists ledger movements as JSON, newest first. The handler settles the limit, history_sql builds
 * the query for the filters given, and the row reader fills a MoveRow, from which to_json takes
 * the plain fields and detail_of writes the text naming the related document. The select list and
 * the chain of reads must stay in the same order, because columns are matched by position.
 */
#include "stock/stock_history.hpp"

#include <algorithm>

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::int64_t kDefaultLimit = 200;
constexpr std::int64_t kLargestLimit = 1000;

// The optional fields come from left joins and are empty when the movement has no link of that
// sort.
struct MoveRow {
    std::int64_t id = 0;
    std::string kind, item, base_unit, location;
    double quantity = 0, unit_cost = 0;
    std::string note;
    std::optional<std::string> by;
    std::string at;
    std::optional<std::int64_t> receipt_no;
    std::optional<std::string> supplier;
    std::optional<std::int64_t> transfer_no;
    std::optional<std::string> from, to;
    std::optional<std::int64_t> count_no, order_no;
    std::optional<std::string> bill_label;
};

// Which delivery, transfer, count or bill the movement belongs to; a missing number reads 0.
std::string detail_of(const MoveRow& m) {
    auto no = [](const std::optional<std::int64_t>& n) { return std::to_string(n.value_or(0)); };
    // Order 41 with the label "Table 7" reads "Bill #41 Table 7". A return is linked to the VOID
    // row, so it shows the bill on which the void was made.
    if (m.kind == "SALE" || m.kind == "SALE_RETURN") return "Bill #" + no(m.order_no) + " " + m.bill_label.value_or("");
    if (m.kind == "COUNT") return "Count no. " + no(m.count_no);
    if (m.kind == "RECEIVE") return "Goods received no. " + no(m.receipt_no) + (m.supplier ? " from " + *m.supplier : "");
    if (m.kind == "TRANSFER")
        return "Transfer no. " + no(m.transfer_no) + " " + m.from.value_or("") + " → " + m.to.value_or("");
    // Also the answer for a kind not tested above, so a new kind needs its own branch before this
    // line.
    return "Written off";
}

// The filters are chosen from fixed texts so that a given item is looked up through the item
// index instead of walking the whole ledger newest first. The parameters keep their numbers
// (?1 item, ?2 location, ?3 limit) whichever are used. The rows are picked and cut before the
// names are joined, so an item with a long history is sorted on its ids alone.
std::string history_sql(bool by_item, bool by_location) {
    // With no filter this stays empty and the newest movements of the whole ledger are picked;
    // with both, the conditions are joined by AND.
    std::string where;
    if (by_item) where = "WHERE stock_item_id = ?1";
    if (by_location) where += (where.empty() ? "WHERE " : " AND ") + std::string("location_id = ?2");
    // The order is stated again at the end because a join need not keep the order of the inner
    // query. Item and location are joined plainly, the rest by left joins, so a movement without a
    // receipt, transfer, count or bill is still listed. A blank bill label gives way to the
    // order's kind.
    return "SELECT m.id, m.kind, s.name, s.base_unit, l.name, m.quantity, m.unit_cost, m.note, u.name, m.created_at, "
           "g.receipt_no, sup.name, t.transfer_no, fl.name, tl.name, c.count_no, o.order_no, "
           "COALESCE(NULLIF(o.label, ''), o.kind) "
           "FROM (SELECT id FROM stock_moves " + where + " ORDER BY id DESC LIMIT ?3) picked "
           "JOIN stock_moves m ON m.id = picked.id JOIN stock_items s ON s.id = m.stock_item_id "
           "JOIN stock_locations l ON l.id = m.location_id LEFT JOIN users u ON u.id = m.user_id "
           "LEFT JOIN goods_receipts g ON g.id = m.receipt_id LEFT JOIN suppliers sup ON sup.id = g.supplier_id "
           "LEFT JOIN stock_transfers t ON t.id = m.transfer_id "
           "LEFT JOIN stock_locations fl ON fl.id = t.from_location_id "
           "LEFT JOIN stock_locations tl ON tl.id = t.to_location_id "
           "LEFT JOIN stock_counts c ON c.id = m.count_id "
           "LEFT JOIN order_items oi ON oi.id = m.order_item_id LEFT JOIN orders o ON o.id = oi.order_id " +
           "ORDER BY m.id DESC";
}

Json to_json(const MoveRow& m) {
    Json j;
    j["id"] = m.id;
    j["kind"] = m.kind;
    j["item"] = m.item;
    j["baseUnit"] = m.base_unit;
    j["location"] = m.location;
    j["quantity"] = m.quantity;
    // Uses the cost stored on the movement and keeps the sign: −3 at 1.50 gives −4.50.
    j["value"] = round_cents(m.quantity * m.unit_cost);
    j["detail"] = detail_of(m);
    j["note"] = m.note;
    j["by"] = or_null(m.by);
    j["at"] = m.at;
    return j;
}

}  // namespace

Result<Json> get_stock_moves(ServerState& state, const MovesQuery& query) {
    // A limit of 0 or −5 becomes 1 and 5000 becomes 1000. The lower bound matters because SQLite
    // takes a negative LIMIT as no limit at all.
    const auto limit = query.limit ? std::clamp(*query.limit, std::int64_t{1}, kLargestLimit) : kDefaultLimit;
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        // The three values are passed whichever filters are in use. SQLite counts parameters up to
        // the highest number in the text, so ?3 alone still makes room for three.
        auto rows = TRY(db::read_all<MoveRow>(
            c, history_sql(query.item.has_value(), query.location.has_value()),
            [](const db::Statement& st) -> Result<MoveRow> {
                MoveRow m;
                // Must follow the select list of history_sql column by column; a column added
                // there needs its read at the same place here.
                return db::RowReader(st).read(m.id).read(m.kind).read(m.item).read(m.base_unit).read(m.location)
                    .read(m.quantity).read(m.unit_cost).read(m.note).read(m.by).read(m.at).read(m.receipt_no)
                    .read(m.supplier).read(m.transfer_no).read(m.from).read(m.to).read(m.count_no).read(m.order_no)
                    .read(m.bill_label).finish(m);
            },
            query.item, query.location, limit));
        Json list = Json::array();
        for (const auto& m : rows) list.push_back(to_json(m));
        return list;
    });
}

}  // namespace tapfold::server::api
