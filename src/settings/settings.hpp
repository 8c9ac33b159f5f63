#pragma once
// The venue's settings row: its typed record, the one reader every area uses, and the
// checks and writes of the settings API.
#include <optional>
#include <string>
#include <string_view>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The app_settings row as bills, payments, the door, bookings, reports and the import read
// it. Nothing caches it: every caller reads it afresh on its own connection.
struct VenueSettings {
    std::string venue_name;
    std::string tagline;
    std::string address;
    std::string phone;
    std::string email;
    std::string currency;
    bool tax_enabled = false;
    double tax_rate = 0;
    std::string tax_label;
    bool prices_include_tax = true;
    bool service_charge_enabled = false;
    double service_charge_rate = 0;
    std::string day_cutoff;
    bool waiters_take_payment = false;
    std::string receipt_note;
    bool usd_enabled = false;
    double door_fee = 0;
    std::string owner_whatsapp;
};

// The eighteen keys, in the order of the columns.
Json to_json(const VenueSettings& s);

// Reads the row on the caller's connection (inside its transaction, if any). A missing row or
// a value of the wrong storage class is Db; no default stands in for it.
Result<VenueSettings> read_settings(db::Connection& conn);

// The body of PUT /api/settings. The first fifteen members are always written (an absent key
// writes its default); the last three keep the stored value when absent or null.
struct SettingsInput {
    std::string venue_name;  // required
    std::string tagline;
    std::string address;
    std::string phone;
    std::string email;
    std::string currency;  // required
    bool tax_enabled = false;
    double tax_rate = 0;
    std::string tax_label;
    bool prices_include_tax = true;
    bool service_charge_enabled = false;
    double service_charge_rate = 0;
    std::string day_cutoff;  // required
    bool waiters_take_payment = false;
    std::string receipt_note;
    std::optional<bool> usd_enabled;
    std::optional<double> door_fee;
    std::optional<std::string> owner_whatsapp;

    static constexpr std::string_view record_name = "SettingsInput";
    static constexpr auto fields = std::tuple{
        field("venueName", &SettingsInput::venue_name),
        field("tagline", &SettingsInput::tagline, or_default),
        field("address", &SettingsInput::address, or_default),
        field("phone", &SettingsInput::phone, or_default),
        field("email", &SettingsInput::email, or_default),
        field("currency", &SettingsInput::currency),
        field("taxEnabled", &SettingsInput::tax_enabled, or_default),
        field("taxRate", &SettingsInput::tax_rate, or_default),
        field("taxLabel", &SettingsInput::tax_label, or_default),
        field("pricesIncludeTax", &SettingsInput::prices_include_tax, or_default),
        field("serviceChargeEnabled", &SettingsInput::service_charge_enabled, or_default),
        field("serviceChargeRate", &SettingsInput::service_charge_rate, or_default),
        field("dayCutoff", &SettingsInput::day_cutoff),
        field("waitersTakePayment", &SettingsInput::waiters_take_payment, or_default),
        field("receiptNote", &SettingsInput::receipt_note, or_default),
        field("usdEnabled", &SettingsInput::usd_enabled),
        field("doorFee", &SettingsInput::door_fee),
        field("ownerWhatsapp", &SettingsInput::owner_whatsapp),
    };
};

// The ASCII digits of the text, in order; everything else is dropped.
std::string keep_digits(std::string_view text);

// Runs the checks in their fixed order (the first failing one is the answer) and gives the
// values to store: texts trimmed, an empty tax label as "GST", the WhatsApp number as its
// digits alone.
Result<SettingsInput> check_settings_input(const SettingsInput& in);

// Writes checked values in two statements on the caller's connection; the caller runs them
// in one transaction with the audit row, so a failure never leaves half of them stored.
Result<void> store_settings(db::Connection& conn, const SettingsInput& checked);

// GET /api/settings: the record, to every signed-in role.
Result<Json> get_settings(ServerState& state);
// PUT /api/settings: checks, stores both statements and the audit row in one transaction, and
// answers the record as stored.
Result<Json> put_settings(ServerState& state, const Actor& actor, const SettingsInput& in);

}  // namespace tapfold::server::api
