// The import's venue settings, options, staff, tables and suppliers.
#include <cmath>
#include <map>

#include <spdlog/fmt/fmt.h>

#include "core/util.hpp"
#include "import/import_kinds.hpp"
#include "pin_hash.hpp"

namespace tapfold::server::api {
namespace {

// Writes parsed rows into the venue settings, modifiers, users, areas, dining tables and
// suppliers. Each import function takes its rows in order, stops at the first one that fails and
// otherwise returns a one-line summary. Names are matched against what the database already holds,
// so a row updates an existing record or adds a new one. Staff take two steps: the PINs are hashed
// into a list that runs parallel to the rows, and the staff import pairs the two by index, so both
// need the same rows in the same order. A table that names a waiter needs that user to exist
// already, so staff go in before tables.
enum class SettingType { text, yes_no, number };

struct VenueSetting {
    std::string_view key;
    // Becomes part of the SQL text, because a column name can't be a bound parameter. It has to
    // come from the table below and never from a row.
    std::string_view column;
    SettingType type;
};

// Both the list of settings a row may change and the place where second names are resolved: "name"
// and "venue_name" write the same column, as do "dollars" and "usd_enabled". Keys are compared
// with the output of normalise_header, so a key written in any other form would never match.
constexpr VenueSetting kVenueSettings[] = {
    {"venue_name", "venue_name", SettingType::text},
    {"name", "venue_name", SettingType::text},
    {"tagline", "tagline", SettingType::text},
    {"address", "address", SettingType::text},
    {"phone", "phone", SettingType::text},
    {"email", "email", SettingType::text},
    {"currency", "currency", SettingType::text},
    {"tax_enabled", "tax_enabled", SettingType::yes_no},
    {"tax_rate", "tax_rate", SettingType::number},
    {"tax_label", "tax_label", SettingType::text},
    {"prices_include_tax", "prices_include_tax", SettingType::yes_no},
    {"service_charge_enabled", "service_charge_enabled", SettingType::yes_no},
    {"service_charge_rate", "service_charge_rate", SettingType::number},
    {"day_cutoff", "day_cutoff", SettingType::text},
    {"waiters_take_payment", "waiters_take_payment", SettingType::yes_no},
    {"receipt_note", "receipt_note", SettingType::text},
    {"usd_enabled", "usd_enabled", SettingType::yes_no},
    {"dollars", "usd_enabled", SettingType::yes_no},
    {"door_fee", "door_fee", SettingType::number},
    {"owner_whatsapp", "owner_whatsapp", SettingType::text},
};

// The value of one venue setting row, checked by the setting's type.
Result<void> write_setting(db::Connection& c, const ImportRow& row, const VenueSetting& s) {
    // Only the column is formatted in; the value stays bound as ?1. For the tax label this gives
    // "UPDATE app_settings SET tax_label = ?1 WHERE id = 'singleton'".
    const auto sql = fmt::format("UPDATE app_settings SET {} = ?1 WHERE id = 'singleton'", s.column);
    switch (s.type) {
        // Two columns have checks of their own. Other text is stored as it stands, even when
        // empty, so a row with a blank tagline clears the tagline.
        case SettingType::text: {
            const auto value = csv_column(row, {"value"});
            if (s.column == "day_cutoff" && !parse_cutoff(value))
                return fail(row_error(row, "day cutoff must be a time like 06:00"));
            if (s.column == "venue_name" && value.empty()) return fail(row_error(row, "the venue name can't be empty"));
            TRY(c.execute(sql, value));
            return {};
        }
        case SettingType::yes_no: {
            const auto value = TRY(parse_yes_no(row, {"value"}));
            if (!value) return fail(row_error(row, "value should be yes or no"));
            TRY(c.execute(sql, *value));
            return {};
        }
        case SettingType::number: {
            const auto value = TRY(parse_number(row, {"value"}));
            if (!value) return fail(row_error(row, "value should be a number"));
            // The upper limit hangs on the column's name: tax_rate and service_charge_rate end in
            // "rate" and stop at 100, while door_fee only has to be zero or more. So 120 fails as
            // a tax rate but is stored as a door fee. A new percentage column needs the same
            // ending to get the limit.
            if (*value < 0 || (s.column.ends_with("rate") && *value > 100))
                return fail(row_error(row, "that number is out of range"));
            TRY(c.execute(sql, *value));
            return {};
        }
    }
    // Every case above returns, so this is reached only by a value outside the enum.
    return {};
}

struct JobWord {
    std::string_view word;
    Role role;
};

constexpr JobWord kJobWords[] = {
    {"owner", Role::ADMIN},         {"admin", Role::ADMIN},       {"manager", Role::MANAGER},
    {"cashier", Role::CASHIER},     {"waiter", Role::WAITER},     {"waitress", Role::WAITER},
    {"server", Role::WAITER},       {"bartender", Role::BARTENDER}, {"barman", Role::BARTENDER},
    {"barmaid", Role::BARTENDER},   {"kitchen", Role::KITCHEN},   {"cook", Role::KITCHEN},
    {"chef", Role::KITCHEN},
};

// Compares the whole word after trimming and lower-casing, so " Chef " gives KITCHEN but "head
// chef" matches nothing. The error quotes the job as the row has it, not the lowered form.
Result<Role> job_role(const ImportRow& row, const std::string& job) {
    const auto word = lower_text(trim_unicode(job));
    for (const auto& j : kJobWords)
        if (word == j.word) return j.role;
    return fail(row_error(
        row, fmt::format("\"{}\" isn't a job \u2014 use owner, manager, cashier, waiter, bartender or kitchen", job)));
}

struct StaffCounts {
    int added = 0;
    int updated = 0;
    // Names of accounts that were updated while inactive. They are counted in updated as well.
    std::vector<std::string> left_deactivated;
};

// One staff row. An existing account keeps its name and its state: a deactivated one is
// updated but stays deactivated, so an old PIN never comes back to life.
Result<void> import_staff_row(ImportRun& run, const ImportRow& row, const std::optional<std::string>& pin_hash,
                              StaffCounts& counts) {
    auto& c = run.c;
    const auto name = TRY(required_text(row, {"name"}));
    const auto role = TRY(job_role(row, TRY(required_text(row, {"job", "role"}))));
    const auto pin = csv_column(row, {"pin"});
    // A blank PIN is fine for an existing account, so it is refused only later, when the account
    // turns out to be new. The PIN is validated again because the hashing step leaves an empty
    // slot for a bad PIN without saying why. A valid PIN with no hash therefore means the list
    // doesn't belong to these rows, which is an internal error and not the row's.
    if (!pin.empty()) {
        if (auto ok = validate_staff_pin(pin); !ok) return fail(row_error(row, ok.error().text));
        if (!pin_hash) return fail(Error::internal("a staff PIN was not hashed before the import"));
    }
    const auto price_right = TRY(parse_yes_no(row, {"can_change_prices", "can_edit_prices"}));
    // Only managers can hold this right: a "yes" on a waiter's row is stored as false, with no
    // error. A manager's row without the column also gives false, so an update takes the right
    // away.
    const bool can_edit_prices = role == Role::MANAGER && price_right.value_or(false);

    const auto id = TRY(find_id_by_name(c, NamedTable::users, name));
    if (!id) {
        // With a PIN present, the check above has already made sure that pin_hash holds a value,
        // so it can be dereferenced in the insert.
        if (pin.empty()) return fail(row_error(row, name + " needs a PIN"));
        TRY(c.execute("INSERT INTO users (name, pin_hash, role, can_edit_prices) VALUES (?1, ?2, ?3, ?4)", name,
                      *pin_hash, role_name(role), can_edit_prices));
        ++counts.added;
        return {};
    }
    // The person running the import is left as they are, so the file can't change their role or
    // PIN or end their sessions. Their row is still checked, but counts as neither added nor
    // updated.
    if (*id == run.actor.id) return {};
    TRY(c.execute("UPDATE users SET role = ?1, can_edit_prices = ?2,\n"
                  "                 updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?3",
                  role_name(role), can_edit_prices, *id));
    if (!pin.empty()) {
        TRY(c.execute("UPDATE users SET pin_hash = ?1 WHERE id = ?2", *pin_hash, *id));
        // A new PIN signs the person out everywhere.
        TRY(c.execute("DELETE FROM sessions WHERE user_id = ?1", *id));
    }
    // Reads the name back from the account, so the summary shows the stored spelling and not the
    // file's.
    auto st = TRY(c.prepare("SELECT name, active FROM users WHERE id = ?1"));
    st.bind(1, *id);
    if (TRY(st.step()) && st.int64(1) == 0) counts.left_deactivated.push_back(st.text(0));
    ++counts.updated;
    return {};
}

}  // namespace

// Adds one entry for every row, empty where the PIN doesn't validate. Skipping such rows would
// shift the later hashes onto the wrong people. It needs no database connection, so the hashing
// can be done before the import starts.
StaffPinHashes hash_staff_pins(const ImportRows& rows) {
    StaffPinHashes hashes;
    hashes.reserve(rows.size());
    for (const auto& row : rows) {
        const auto pin = csv_column(row, {"pin"});
        hashes.push_back(validate_staff_pin(pin) ? std::optional(hash_pin(pin)) : std::nullopt);
    }
    return hashes;
}

Result<std::string> import_venue(ImportRun& run, const ImportRows& rows) {
    for (const auto& row : rows) {
        const auto key = normalise_header(TRY(required_text(row, {"setting", "key", "field"})));
        const auto* s = std::ranges::find(kVenueSettings, key, &VenueSetting::key);
        if (s == std::end(kVenueSettings)) return fail(row_error(row, fmt::format("there is no setting called \"{}\"", key)));
        TRY(write_setting(run.c, row, *s));
    }
    // Stamped once after the last row. When a setting appears twice, the later row wins, yet both
    // count in the summary.
    TRY(run.c.execute("UPDATE app_settings SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 'singleton'"));
    return fmt::format("Venue details: {} settings", rows.size());
}

Result<std::string> import_options(ImportRun& run, const ImportRows& rows) {
    for (const auto& row : rows) {
        const auto name = TRY(required_text(row, {"option", "name", "modifier"}));
        // A missing price counts as 0, so importing a known option again without one resets its
        // extra price to 0.
        const double price = round_cents(TRY(parse_number(row, {"extra_price", "price", "price_delta"})).value_or(0));
        TRY(run.c.execute("INSERT INTO modifiers (name, price_delta) VALUES (?1, ?2)\n"
                          "ON CONFLICT(name) DO UPDATE SET price_delta = excluded.price_delta, active = 1",
                          name, price));
    }
    return fmt::format("Options: {}", rows.size());
}

Result<std::string> import_staff(ImportRun& run, const ImportRows& rows, const StaffPinHashes& hashes) {
    StaffCounts counts;
    // A hash list shorter than the rows yields empty entries, which import_staff_row reports as an
    // error for a row that has a PIN.
    for (std::size_t i = 0; i < rows.size(); ++i)
        TRY(import_staff_row(run, rows[i], i < hashes.size() ? hashes[i] : std::nullopt, counts));
    auto line = fmt::format("Staff: {} added, {} updated", counts.added, counts.updated);
    if (!counts.left_deactivated.empty())
        line += fmt::format(" ({} left deactivated)", fmt::join(counts.left_deactivated, ", "));
    return line;
}

Result<std::string> import_tables(ImportRun& run, const ImportRows& rows) {
    auto& c = run.c;
    int new_areas = 0;
    // Counts only this run's rows, not tables already in the area, so each import starts again at
    // the first place.
    std::map<std::int64_t, int> placed;  // this file's rows per area so far
    for (const auto& row : rows) {
        const auto area = TRY(required_text(row, {"area"}));
        auto area_id = TRY(find_id_by_name(c, NamedTable::areas, area));
        if (!area_id) {
            // A new area goes after the existing ones; the first in an empty table gets sort 1.
            // Later rows naming it find it in the database.
            const auto sort = TRY(c.query_int("SELECT COALESCE(MAX(sort), 0) + 1 FROM areas"));
            TRY(c.execute("INSERT INTO areas (name, sort) VALUES (?1, ?2)", area, sort));
            area_id = c.last_insert_rowid();
            ++new_areas;
        }
        TRY(c.execute("UPDATE areas SET active = 1 WHERE id = ?1", *area_id));
        const auto name = TRY(required_text(row, {"table", "name"}));
        // Blank means 4 seats. Rounding comes before the range check, so 0.5 becomes 1 and passes,
        // while 50.5 becomes 51 and fails.
        const auto seats = std::llround(TRY(parse_number(row, {"seats"})).value_or(4));
        if (seats < 1 || seats > 50) return fail(row_error(row, "seats must be between 1 and 50"));
        const auto shape_cell = lower_text(csv_column(row, {"shape"}));
        std::string shape;
        if (shape_cell.empty() || shape_cell == "square") shape = "SQUARE";
        else if (shape_cell == "round") shape = "ROUND";
        else if (shape_cell == "long") shape = "LONG";
        else return fail(row_error(row, fmt::format("shape \"{}\" should be square, round or long", shape_cell)));
        // Tables without a place fill rows of five across the area's plan.
        const int i = placed[*area_id]++;
        // The counter moves on even for a row with its own x and y, which leaves that row's
        // automatic place empty. For i = 7 the column is 7 % 5 = 2, so x is 12 + 38 = 50; the five
        // columns sit at 12, 31, 50, 69 and 88.
        const double x = TRY(parse_number(row, {"x"})).value_or(std::min(12 + 19 * (i % 5), 95));
        // Integer division picks the row: i = 7 gives 1, so y is 15 + 24 = 39. From i = 20 the sum
        // is 111 or more and is held at 95, which keeps it within the limit checked next.
        const double y = TRY(parse_number(row, {"y"})).value_or(std::min(15 + 24 * (i / 5), 95));
        if (x < 0 || x > 100 || y < 0 || y > 100) return fail(row_error(row, "x and y must be between 0 and 100"));
        // Stays null when the cell is blank, and the update below then removes any waiter the
        // table had.
        std::optional<std::int64_t> waiter_id;
        if (const auto waiter = csv_column(row, {"waiter"}); !waiter.empty()) {
            waiter_id = TRY(find_id_by_name(c, NamedTable::users, waiter));
            if (!waiter_id)
                return fail(row_error(row, fmt::format("there is no one called {} (add them to staff.csv)", waiter)));
        }
        // The conflict is on the table's name alone, so a known table named under another area
        // moves there instead of being added twice.
        TRY(c.execute(
            "INSERT INTO dining_tables (area_id, name, seats, shape, x, y, waiter_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
            "ON CONFLICT(name) DO UPDATE SET area_id = excluded.area_id, seats = excluded.seats, shape = excluded.shape,\n"
            "  x = excluded.x, y = excluded.y, waiter_id = excluded.waiter_id, active = 1",
            *area_id, name, static_cast<std::int64_t>(seats), shape, x, y, waiter_id));
    }
    return fmt::format("Tables: {} ({} new areas)", rows.size(), new_areas);
}

// A known supplier becomes active again and takes the row's phone, even a blank one.
Result<std::string> import_suppliers(ImportRun& run, const ImportRows& rows) {
    for (const auto& row : rows) {
        const auto name = TRY(required_text(row, {"supplier", "name"}));
        TRY(run.c.execute("INSERT INTO suppliers (name, phone) VALUES (?1, ?2)\n"
                          "ON CONFLICT(name) DO UPDATE SET phone = excluded.phone, active = 1",
                          name, csv_column(row, {"phone"})));
    }
    return fmt::format("Suppliers: {}", rows.size());
}

}  // namespace tapfold::server::api
