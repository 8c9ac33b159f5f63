#pragma once
// Money handed over: how it was paid, in which currency, and the check of a tender against
// what is owed. Pure functions; what they need of the database is passed in.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/request_reader.hpp"
#include "error.hpp"

namespace tapfold::server::api {

enum class PaymentMethod { CASH, ORANGE_MONEY, AFRIMONEY, CARD };
std::string_view to_text(PaymentMethod m);
// Exactly "CASH", "CARD", "ORANGE_MONEY" or "AFRIMONEY"; else BadRequest
// "choose how the money was paid".
Result<PaymentMethod> parse_payment_method(std::string_view text);

enum class Currency { LE, USD };
std::string_view to_text(Currency c);

// The tender as the client sends it with a payment, a deposit or a gate entry.
struct MoneyIn {
    std::string method;                   // a PaymentMethod code
    std::optional<std::string> currency;  // none: leones
    std::optional<double> amount;         // leones to take off what is owed
    std::optional<double> tendered;       // leones handed over (cash in leones)
    std::optional<double> tendered_usd;   // dollars handed over
    bool change_in_usd = false;           // give the change in dollars
    std::string reference;                // mobile money transaction ID or card slip number
    static constexpr std::string_view record_name = "MoneyIn";
    static constexpr auto fields = std::tuple{
        field("method", &MoneyIn::method, or_default),
        field("currency", &MoneyIn::currency),
        field("amount", &MoneyIn::amount),
        field("tendered", &MoneyIn::tendered),
        field("tenderedUsd", &MoneyIn::tendered_usd),
        field("changeInUsd", &MoneyIn::change_in_usd, or_default),
        field("reference", &MoneyIn::reference, or_default),
    };
};

// A checked tender, named after the columns its callers store it in, unchanged.
struct Tender {
    std::string method;
    std::string reference;  // trimmed, at most 80 characters
    std::string currency;   // "LE" or "USD"
    double amount = 0;      // leones taken off what is owed, always above 0
    std::optional<double> tendered;     // leones handed over (cash in leones only)
    double change_given = 0;            // leones given back
    std::optional<double> fx_tendered;  // dollars handed over (dollars only)
    double fx_change = 0;               // dollars given back
    std::optional<double> rate;         // leones to the dollar (dollars only)
    friend bool operator==(const Tender&, const Tender&) = default;
};

// What a dollar tender depends on: whether the venue takes dollars and tonight's rate.
struct DollarTerms {
    bool enabled = false;
    std::optional<double> rate;
};

// BadRequest unless 0 < amount <= owed (within half a cent), and in exact mode amount = owed.
// Its sentence gives what is owed in the venue's `currency` ("that is more than the Le1,500 owed").
Result<void> check_amount_owed(double owed, bool exact, double amount, std::string_view currency);

// Checks a tender against what is owed; the first refusal in a fixed order is the answer.
// `exact` demands that it settles what is owed (the gate fee). Dollar change is given in
// whole cents, rounded down, and what is left of the change goes back in leones, so that
// dollars x rate - amount is exactly the change given. Leones in a refusal are written with the
// venue's currency text.
Result<Tender> check_tender(const MoneyIn& in, double owed, bool exact, const DollarTerms& dollars,
                            std::string_view venue_currency);

}  // namespace tapfold::server::api
