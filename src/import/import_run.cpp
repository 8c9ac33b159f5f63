#include "import/import_run.hpp"

#include <algorithm>
#include <exception>

#include <spdlog/fmt/fmt.h>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "log.hpp"
#include "menu/menu.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {
namespace {

Result<std::string> apply_file(ImportRun& run, const ReadImportFile& f) {
    switch (f.kind) {
        case ImportKind::Venue: return import_venue(run, *f.rows);
        case ImportKind::Options: return import_options(run, *f.rows);
        case ImportKind::Staff: return import_staff(run, *f.rows, f.pin_hashes);
        case ImportKind::Tables: return import_tables(run, *f.rows);
        case ImportKind::Suppliers: return import_suppliers(run, *f.rows);
        case ImportKind::Stock: return import_stock_items(run, *f.rows);
        case ImportKind::Menu: return import_menu(run, *f.rows);
        case ImportKind::Recipes: return import_recipes(run, *f.rows);
        case ImportKind::OpeningStock: return import_opening_stock(run, *f.rows);
        case ImportKind::Sales: return import_sales(run, *f.rows);
    }
    return fail(Error::internal("an import file of no known kind"));
}

// Options and menu rows change what the menu shows: its version moves so clients read it anew.
bool changes_menu(ImportKind k) { return k == ImportKind::Options || k == ImportKind::Menu; }

// The import's work threw: nothing was committed, and the owner is told so in plain words
// (a refusal, like any other failed import) while the cause is logged for the maker.
Error import_stopped(std::string_view cause) {
    log::get("tapfold_lib::server::import")->error("the import stopped: {}", cause);
    return Error::bad_request(fmt::format("the import stopped: {}", cause));
}

}  // namespace

Result<std::vector<std::pair<ImportKind, const ImportFile*>>> sort_import_files(const ImportInput& in) {
    if (in.files.empty()) return fail(Error::bad_request("choose at least one CSV file"));
    std::vector<std::pair<ImportKind, const ImportFile*>> files;
    for (const auto& f : in.files) {
        const auto kind = import_kind_from_file_name(f.name);
        if (!kind)
            return fail(Error::bad_request(fmt::format(
                "{}: the file name doesn't say what's in it \u2014 name it venue, staff, tables, options, menu, "
                "suppliers, stock, recipes, opening-stock or sales",
                f.name)));
        if (std::ranges::any_of(files, [&](const auto& seen) { return seen.first == *kind; }))
            return fail(Error::bad_request(fmt::format("{}: two files of the same kind were chosen", f.name)));
        files.emplace_back(*kind, &f);
    }
    std::ranges::stable_sort(files, {}, [](const auto& f) { return static_cast<int>(f.first); });
    return files;
}

std::vector<ReadImportFile> read_import_files(const std::vector<std::pair<ImportKind, const ImportFile*>>& files) {
    std::vector<ReadImportFile> out;
    for (const auto& [kind, file] : files) {
        ReadImportFile read{file->name, kind, read_import_file(file->name, file->text), {}};
        if (kind == ImportKind::Staff && read.rows) read.pin_hashes = hash_staff_pins(*read.rows);
        out.push_back(std::move(read));
    }
    return out;
}

Result<std::vector<std::string>> run_import(db::Connection& c, const Actor& actor,
                                            const std::vector<ReadImportFile>& files) {
    ImportRun run{c, actor, TRY(current_business_day(c))};
    std::vector<std::string> done;
    bool menu_changed = false;
    for (const auto& f : files) {
        if (!f.rows) return fail(f.rows.error());
        done.push_back(TRY(apply_file(run, f)));
        menu_changed = menu_changed || changes_menu(f.kind);
    }
    if (menu_changed) TRY(bump_menu_version(c));
    std::string lines;
    for (const auto& line : done) lines += (lines.empty() ? "" : "; ") + line;
    TRY(write_audit(c, actor, "settings", "import", "Imported from CSV: " + lines));
    return done;
}

Result<Json> post_import_csv(ServerState& state, const Actor& actor, const ImportInput& in) {
    const auto sorted = TRY(sort_import_files(in));
    try {
        // Reading the text and hashing PINs need no database: done before the writer's turn, so
        // the turn lasts only as long as the writes.
        const auto files = read_import_files(sorted);
        // One transaction through the writers' queue: changes sent meanwhile wait their turn
        // behind it, first come first served. Any way out but the commit rolls it back.
        const auto done = TRY(db::write_tx(state.pool, [&](db::Connection& c) { return run_import(c, actor, files); }));
        return Json{{"done", done}};
    } catch (const std::exception& e) {
        return fail(import_stopped(e.what()));
    } catch (...) {
        return fail(import_stopped("an exception of unknown type"));
    }
}

}  // namespace tapfold::server::api
