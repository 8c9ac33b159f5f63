/*
 * Reads, checks and updates the venue's single settings row. A PUT passes through
 * check_settings_input, which returns a cleaned copy; store_settings writes that copy, and
 * read_settings then reads the row back inside the same transaction, so the answer also holds the
 * values the body left out. SQL and code are tied together by position alone: the selected columns
 * to the chain of reads, and the numbered parameters to the order of arguments.
 */
#include "settings/settings.hpp"

#include <cmath>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {
namespace {

// A column added or moved here must move in read_settings too. Swapping two text columns, such as
// phone and email, would raise no error and just fill the wrong members.
constexpr std::string_view kSelectSettings =
    "SELECT venue_name, tagline, address, phone, email, currency, tax_enabled, tax_rate, tax_label, "
    "prices_include_tax, service_charge_enabled, service_charge_rate, day_cutoff, waiters_take_payment, "
    "receipt_note, usd_enabled, door_fee, owner_whatsapp FROM app_settings WHERE id = 'singleton'";

// The three members that keep their stored value when the body leaves them out.
constexpr std::string_view kUpdateKeptMembers =
    "UPDATE app_settings SET usd_enabled = COALESCE(?1, usd_enabled), door_fee = COALESCE(?2, door_fee), "
    "owner_whatsapp = COALESCE(?3, owner_whatsapp) WHERE id = 'singleton'";

// Sets updated_at for both statements, as kUpdateKeptMembers leaves it alone; a PUT that changes
// nothing still moves it.
constexpr std::string_view kUpdateAlwaysWritten =
    "UPDATE app_settings SET venue_name = ?1, tagline = ?2, address = ?3, phone = ?4, email = ?5, currency = ?6, "
    "tax_enabled = ?7, tax_rate = ?8, tax_label = ?9, prices_include_tax = ?10, service_charge_enabled = ?11, "
    "service_charge_rate = ?12, day_cutoff = ?13, waiters_take_payment = ?14, receipt_note = ?15, "
    "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 'singleton'";

constexpr double kMostDoorFee = 100'000'000;

// Both ends pass. NaN fails both comparisons, so it is refused without a check of its own.
bool is_percent(double v) { return v >= 0 && v <= 100; }

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

}  // namespace

Json to_json(const VenueSettings& s) {
    Json j;
    j["venueName"] = s.venue_name;
    j["tagline"] = s.tagline;
    j["address"] = s.address;
    j["phone"] = s.phone;
    j["email"] = s.email;
    j["currency"] = s.currency;
    j["taxEnabled"] = s.tax_enabled;
    j["taxRate"] = s.tax_rate;
    j["taxLabel"] = s.tax_label;
    j["pricesIncludeTax"] = s.prices_include_tax;
    j["serviceChargeEnabled"] = s.service_charge_enabled;
    j["serviceChargeRate"] = s.service_charge_rate;
    j["dayCutoff"] = s.day_cutoff;
    j["waitersTakePayment"] = s.waiters_take_payment;
    j["receiptNote"] = s.receipt_note;
    j["usdEnabled"] = s.usd_enabled;
    j["doorFee"] = s.door_fee;
    j["ownerWhatsapp"] = s.owner_whatsapp;
    return j;
}

Result<VenueSettings> read_settings(db::Connection& conn) {
    auto st = db::first_row(conn, kSelectSettings);
    if (!st) return fail(st.error());
    VenueSettings s;
    db::RowReader r(*st);
    r.read(s.venue_name).read(s.tagline).read(s.address).read(s.phone).read(s.email).read(s.currency);
    r.read(s.tax_enabled).read(s.tax_rate).read(s.tax_label).read(s.prices_include_tax);
    r.read(s.service_charge_enabled).read(s.service_charge_rate).read(s.day_cutoff).read(s.waiters_take_payment);
    r.read(s.receipt_note).read(s.usd_enabled).read(s.door_fee).read(s.owner_whatsapp);
    return r.finish(std::move(s));
}

// For example, "+232 76-123456" becomes "23276123456".
std::string keep_digits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

// Starts from a full copy, so the flags, rates and optional members not touched below pass through
// as they came. Trimming comes before the checks, so a venue name made only of spaces counts as
// empty.
Result<SettingsInput> check_settings_input(const SettingsInput& in) {
    SettingsInput out = in;
    out.venue_name = trimmed(in.venue_name);
    out.tagline = trimmed(in.tagline);
    out.address = trimmed(in.address);
    out.phone = trimmed(in.phone);
    out.email = trimmed(in.email);
    out.currency = trimmed(in.currency);
    out.tax_label = trimmed(in.tax_label);
    if (out.tax_label.empty()) out.tax_label = "GST";
    out.day_cutoff = trimmed(in.day_cutoff);
    out.receipt_note = trimmed(in.receipt_note);

    if (out.venue_name.empty()) return fail(Error::bad_request("the venue name is required"));
    if (out.currency.empty()) return fail(Error::bad_request("the currency symbol is required"));
    if (!is_percent(in.tax_rate) || !is_percent(in.service_charge_rate))
        return fail(Error::bad_request("tax and service charge must be between 0 and 100 percent"));
    // Only whether it parses matters here; the trimmed text is what gets stored.
    if (!parse_cutoff(out.day_cutoff)) return fail(Error::bad_request("the day cut-off must look like 06:00"));
    // An absent fee skips the check and stays empty, which keeps the stored one; a fee of 0 is a
    // real value and replaces it.
    if (in.door_fee && !(std::isfinite(*in.door_fee) && *in.door_fee >= 0 && *in.door_fee <= kMostDoorFee))
        return fail(Error::bad_request("the gate fee doesn't look right"));
    if (in.owner_whatsapp) {
        out.owner_whatsapp = keep_digits(*in.owner_whatsapp);
        const auto n = out.owner_whatsapp->size();
        // No digits at all is allowed: the empty text isn't NULL, so COALESCE stores it and the
        // old number is cleared. Otherwise 8 to 15 digits pass, as the 11 of "23276123456" do.
        if (n > 0 && (n < 8 || n > 15))
            return fail(Error::bad_request("give the owner's WhatsApp number with the country code, e.g. 23276123456"));
    }
    return out;
}

Result<void> store_settings(db::Connection& conn, const SettingsInput& c) {
    // An empty optional has to arrive as NULL for COALESCE to fall back to the column's present
    // value.
    auto kept = conn.execute(kUpdateKeptMembers, c.usd_enabled, c.door_fee, c.owner_whatsapp);
    if (!kept) return fail(kept.error());
    auto written = conn.execute(kUpdateAlwaysWritten, c.venue_name, c.tagline, c.address, c.phone, c.email, c.currency,
                                c.tax_enabled, c.tax_rate, c.tax_label, c.prices_include_tax, c.service_charge_enabled,
                                c.service_charge_rate, c.day_cutoff, c.waiters_take_payment, c.receipt_note);
    if (!written) return fail(written.error());
    return {};
}

Result<Json> get_settings(ServerState& state) {
    return db::with_conn(state.pool, [](db::Connection& c) -> Result<Json> { return to_json(TRY(read_settings(c))); });
}

Result<Json> put_settings(ServerState& state, const Actor& actor, const SettingsInput& in) {
    // Checked before the transaction opens, so a refused body never starts a write.
    const auto checked = TRY(check_settings_input(in));
    // The two statements and the audit row stand or fall together.
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        TRY(store_settings(c, checked));
        TRY(write_audit(c, actor, "settings", "update", "Updated the venue settings"));
        // An UPDATE that matches no row still succeeds, so if the settings row is missing it is
        // this read that fails and turns the whole PUT into an error.
        return to_json(TRY(read_settings(c)));
    });
}

}  // namespace tapfold::server::api
