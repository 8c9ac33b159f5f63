/*
 * Answers the deliveries report as one JSON object, using a single pooled connection from start to
 * end. The date range is settled first, then the receipts in it are read newest first and filled
 * with their lines. From that one list come the receipts shown, the totals by supplier and the
 * grand total, so the three cover the same deliveries.
 */
#include "stock/deliveries_report.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"

namespace tapfold::server::api {
namespace {

constexpr int kDeliveriesSpanDays = 30;
// Fills the id half of the group key when a receipt has no supplier. It must not be a real
// supplier's id, or a supplier actually named "No supplier" could fall into the same group.
constexpr std::int64_t kNoSupplierId = -1;

struct ReceiptLine {
    std::string name, base_unit;
    double quantity = 0, unit_cost = 0;
};

struct GoodsReceipt {
    std::int64_t id = 0, receipt_no = 0;
    // Both supplier fields are empty for a delivery without a supplier; the name comes from a LEFT
    // JOIN, so it can be missing on its own too.
    std::optional<std::int64_t> supplier_id;
    std::optional<std::string> supplier;
    std::string location, invoice_ref, note;
    double total_cost = 0;
    std::optional<std::string> received_by;
    std::string received_at, business_day;
    std::vector<ReceiptLine> lines;  // oldest first
};

struct SupplierDeliveries {
    std::string supplier;
    std::int64_t deliveries = 0;
    double total = 0;
};

// Reads in two passes: the receipts of the range, both end days included, then the lines of one
// receipt after another. The supplier and the receiving user are left-joined, so a receipt without
// them still appears.
Result<std::vector<GoodsReceipt>> read_receipts(db::Connection& c, const StockRange& range) {
    auto receipts = TRY(db::read_all<GoodsReceipt>(
        c,
        "SELECT g.id, g.receipt_no, g.supplier_id, s.name, l.name, g.invoice_ref, g.note, g.total_cost, u.name, "
        "g.received_at, g.business_day FROM goods_receipts g JOIN stock_locations l ON l.id = g.location_id "
        "LEFT JOIN suppliers s ON s.id = g.supplier_id LEFT JOIN users u ON u.id = g.received_by "
        "WHERE g.business_day BETWEEN ?1 AND ?2 ORDER BY g.id DESC",
        [](const db::Statement& st) -> Result<GoodsReceipt> {
            // The reads follow the column order of the SELECT, so a column added or moved there
            // has to change here as well.
            GoodsReceipt g;
            return db::RowReader(st).read(g.id).read(g.receipt_no).read(g.supplier_id).read(g.supplier).read(g.location)
                .read(g.invoice_ref).read(g.note).read(g.total_cost).read(g.received_by).read(g.received_at)
                .read(g.business_day).finish(g);
        },
        range.from, range.to));
    // One statement, prepared once and run for each receipt.
    auto lines = TRY(c.prepare(
        "SELECT s.name, s.base_unit, m.quantity, m.unit_cost FROM stock_moves m JOIN stock_items s "
        "ON s.id = m.stock_item_id WHERE m.receipt_id = ?1 ORDER BY m.id"));
    for (auto& g : receipts) {
        // SQLite refuses new bindings on a statement that is still in the middle of a run, so the
        // rewind comes before the bind.
        lines.rewind();
        lines.bind(1, g.id);
        while (TRY(lines.step())) {
            ReceiptLine l;
            TRY(db::RowReader(lines).read(l.name).read(l.base_unit).read(l.quantity).read(l.unit_cost).finish());
            g.lines.push_back(std::move(l));
        }
    }
    return receipts;
}

// Grouped by supplier id, so two suppliers of one name stay apart, and receipts without a
// supplier make their own group; largest total first, equal totals by name.
std::vector<SupplierDeliveries> by_supplier(const std::vector<GoodsReceipt>& receipts) {
    // The key starts with the name, so walking the map gives the groups by name and then by id.
    // The sort below relies on that order for equal totals.
    std::map<std::pair<std::string, std::int64_t>, std::pair<std::int64_t, double>> groups;
    for (const auto& g : receipts) {
        const auto key = g.supplier_id ? std::pair{g.supplier.value_or(""), *g.supplier_id}
                                       : std::pair{std::string("No supplier"), kNoSupplierId};
        auto& [deliveries, sum] = groups[key];
        deliveries += 1;
        sum += g.total_cost;
    }
    std::vector<SupplierDeliveries> out;
    // Rounding comes before the sort, so sums that differ just by floating point noise count as
    // equal: 0.1 + 0.2 and 0.3 both become 0.30 and are then ordered by name.
    for (const auto& [key, group] : groups) out.push_back({key.first, group.first, round_cents(group.second)});
    std::ranges::stable_sort(out, [](const SupplierDeliveries& a, const SupplierDeliveries& b) { return a.total > b.total; });
    return out;
}

Json to_json(const GoodsReceipt& g) {
    Json lines = Json::array();
    // Amounts are rounded line by line, while the stored total was rounded once over the whole
    // delivery, so the two can differ. Two lines of 1 at 0.004 show 0.00 each, yet the receipt
    // total is 0.01.
    for (const auto& l : g.lines)
        lines.push_back({{"name", l.name}, {"baseUnit", l.base_unit}, {"quantity", l.quantity}, {"unitCost", l.unit_cost},
                         {"amount", round_cents(l.quantity * l.unit_cost)}});
    Json j;
    j["id"] = g.id;
    j["receiptNo"] = g.receipt_no;
    j["supplier"] = or_null(g.supplier);
    j["location"] = g.location;
    j["invoiceRef"] = g.invoice_ref;
    j["note"] = g.note;
    j["totalCost"] = g.total_cost;
    j["receivedBy"] = or_null(g.received_by);
    j["receivedAt"] = g.received_at;
    j["businessDay"] = g.business_day;
    j["lines"] = std::move(lines);
    return j;
}

}  // namespace

Result<Json> get_stock_receipts(ServerState& state, const StockRangeQuery& query) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto range = TRY(stock_report_range(c, query, kDeliveriesSpanDays));
        const auto receipts = TRY(read_receipts(c, range));
        Json list = Json::array();
        double total = 0;
        for (const auto& g : receipts) {
            list.push_back(to_json(g));
            total += g.total_cost;
        }
        Json suppliers = Json::array();
        for (const auto& s : by_supplier(receipts))
            suppliers.push_back({{"supplier", s.supplier}, {"deliveries", s.deliveries}, {"total", s.total}});
        Json j;
        j["from"] = range.from;
        j["to"] = range.to;
        j["receipts"] = std::move(list);
        j["bySupplier"] = std::move(suppliers);
        // The stored totals are already in cents; rounding again removes the noise that adding
        // doubles leaves.
        j["total"] = round_cents(total);
        return j;
    });
}

}  // namespace tapfold::server::api
