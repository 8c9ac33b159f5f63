#pragma once
// Money taken ahead for a reservation or an event. A deposit goes into its taker's open drawer
// at once and is later spent on the booking's bill (payments' use-deposit); it is never
// changed, only voided once, and never after a bill has drawn on it, its day was closed or its
// drawer was cashed up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/approval.hpp"
#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "orders/tender.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The booking a deposit belongs to: exactly one of the two is set.
struct DepositOwner {
    std::optional<std::int64_t> reservation_id;
    std::optional<std::int64_t> event_id;
    friend bool operator==(const DepositOwner&, const DepositOwner&) = default;
};

// One deposit as a reservation or an event shows it.
struct Deposit {
    std::int64_t id = 0;
    std::int64_t receipt_no = 0;
    std::string method;
    std::string currency;
    double amount = 0;
    std::optional<double> fx_tendered;
    std::string reference;
    std::optional<std::string> taken_by;
    std::string taken_at;
    std::string business_day;
    bool voided = false;
    std::string void_reason;
    double used = 0;  // what bill payments that are not voided drew from it
    // the device's reference it was taken under, so a device whose answer was lost finds it
    std::optional<std::string> client_ref;
};
Json to_json(const Deposit& d);

// The answer of taking a deposit.
struct DepositReceipt {
    std::int64_t deposit_id = 0;
    std::int64_t receipt_no = 0;
    double change = 0;      // leones given back
    double change_usd = 0;  // dollars given back
};
Json to_json(const DepositReceipt& r);

// Every deposit of the booking, voided ones too, in the order they were taken.
Result<std::vector<Deposit>> list_deposits(db::Connection& c, const DepositOwner& owner);

// What the deposits that are not voided came to, rounded to cents.
double deposits_paid(const std::vector<Deposit>& deposits);

// What a deposit request carries besides its tender.
struct DepositTerms {
    DepositOwner owner;
    double cap = 0;      // the most this deposit may credit, in leones
    std::string label;   // names the booking in the audit summary
    std::optional<std::string> client_ref;
};

// The deposit first taken under this client reference, answered again; none for no reference
// or one never seen. A reference first used for another booking, or by another kind of write
// (a payment, a gate entry, a write-off), is refused.
Result<std::optional<DepositReceipt>> find_resent_deposit(db::Connection& c, const std::optional<std::string>& ref,
                                                          const DepositOwner& owner);

// Takes one deposit into the caller's open drawer, inside the caller's write transaction: who
// may take money, the open drawer, the tender against the cap, the next receipt number (shared
// with bill payments), the row, its audit entry and its client reference.
Result<DepositReceipt> insert_deposit(db::Connection& c, const Actor& actor, const DepositTerms& terms,
                                      const MoneyIn& money);

struct VoidDepositInput {
    std::string reason;
    std::optional<Approval> approval;
    std::optional<std::string> client_ref;  // a resend under the same reference answers the first void
    static constexpr std::string_view record_name = "VoidDepositInput";
    static constexpr auto fields = std::tuple{
        field("reason", &VoidDepositInput::reason),
        field("approval", &VoidDepositInput::approval),
        field("clientRef", &VoidDepositInput::client_ref),
    };
};

// POST /api/deposits/:id/void: {eventId, ok, reservationId} of the deposit's booking. A resend
// under the same clientRef answers the same, before anything is refused or a PIN tested.
Result<Json> post_deposits_by_id_void(ServerState& state, const Actor& actor, const HttpRequest& request,
                                      std::int64_t id, const VoidDepositInput& in);

}  // namespace tapfold::server::api
