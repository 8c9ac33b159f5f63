#pragma once
// The handlers of the import's file kinds. Each runs inside the import's one transaction on
// the import's connection, goes through its rows in file order, fails the whole import at the
// first bad row, and answers its file's summary line.
#include <optional>
#include <string>
#include <vector>

#include "core/actor.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "import/import_cells.hpp"

namespace tapfold::server::api {

// What every handler of one run shares.
struct ImportRun {
    db::Connection& c;
    const Actor& actor;
    std::string business_day;  // the run's business day, taken once when it starts
};

using ImportRows = std::vector<ImportRow>;

// The stored hash of each staff row's PIN, made before the run takes the writer's turn (hashing
// is slow on purpose): none where the row gives no PIN or one that is not four digits.
using StaffPinHashes = std::vector<std::optional<std::string>>;
StaffPinHashes hash_staff_pins(const ImportRows& rows);

Result<std::string> import_venue(ImportRun& run, const ImportRows& rows);
Result<std::string> import_options(ImportRun& run, const ImportRows& rows);
Result<std::string> import_staff(ImportRun& run, const ImportRows& rows, const StaffPinHashes& hashes);
Result<std::string> import_tables(ImportRun& run, const ImportRows& rows);
Result<std::string> import_suppliers(ImportRun& run, const ImportRows& rows);

Result<std::string> import_stock_items(ImportRun& run, const ImportRows& rows);
Result<std::string> import_menu(ImportRun& run, const ImportRows& rows);
Result<std::string> import_recipes(ImportRun& run, const ImportRows& rows);
Result<std::string> import_opening_stock(ImportRun& run, const ImportRows& rows);

Result<std::string> import_sales(ImportRun& run, const ImportRows& rows);

}  // namespace tapfold::server::api
