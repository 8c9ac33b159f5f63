/*
 * Turns money handed over into a record to store, or a refusal. check_tender settles the method,
 * reference and currency and rounds what is owed, then moves a partly filled Tender into the
 * leones or the dollar branch, which works out amount and change. Both branches put the amount
 * through check_amount_owed, so the limits are the same in either currency. The first failed test
 * ends the check, so the order of the tests decides which message comes back.
 */
#include "orders/tender.hpp"

#include <algorithm>
#include <cmath>

#include "core/util.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::size_t kLongestReference = 80;
// Slack for comparing sums already rounded to cents: binary noise is far smaller, a real cent is
// larger. With 1500 owed, 1500.01 is over 1500.005 and is refused.
constexpr double kHalfCent = 0.005;
constexpr double kMostDollars = 1'000'000;

bool is_mobile_money(PaymentMethod m) { return m == PaymentMethod::ORANGE_MONEY || m == PaymentMethod::AFRIMONEY; }

// The most dollars, in whole cents, whose worth at the rate is no more than the leones (to
// the cent). The second look keeps a quotient that binary fractions put just below a whole
// cent (250 / 25 as 9.999...) from losing that cent.
double dollars_within(double leones, double rate) {
    double cents = std::floor(leones / rate * 100);
    if (round_cents((cents + 1) / 100 * rate) <= leones) cents += 1;
    return cents / 100;
}

Result<Tender> check_leones(Tender t, PaymentMethod method, const MoneyIn& in, double owed, bool exact,
                            std::string_view currency) {
    if (in.amount) t.amount = round_cents(*in.amount);
    else if (exact) t.amount = owed;
    else return fail(Error::bad_request("enter the amount paid"));
    TRY(check_amount_owed(owed, exact, t.amount, currency));
    if (method == PaymentMethod::CASH) {
        // Cash with no sum handed over counts as paid to the cent, so the change is 0. Other
        // methods leave tendered unset.
        t.tendered = in.tendered ? round_cents(*in.tendered) : t.amount;
        if (t.amount > *t.tendered + kHalfCent)
            return fail(Error::bad_request("the cash handed over is less than the amount"));
        t.change_given = round_cents(*t.tendered - t.amount);
    }
    return t;
}

Result<Tender> check_dollars(Tender t, PaymentMethod method, const MoneyIn& in, double owed, bool exact,
                             const DollarTerms& dollars, std::string_view currency) {
    if (method != PaymentMethod::CASH) return fail(Error::bad_request("dollars are taken as cash"));
    if (!dollars.enabled) return fail(Error::bad_request("dollars aren't switched on in Settings"));
    if (!dollars.rate) return fail(Error::bad_request("a manager sets tonight's dollar rate first"));
    const double rate = *dollars.rate;
    const auto usd = in.tendered_usd;
    // NaN is false in both comparisons, so only the isfinite test stops it.
    if (!usd || !std::isfinite(*usd) || *usd <= 0 || *usd >= kMostDollars)
        return fail(Error::bad_request("enter the dollars handed over"));
    const double handed = round_cents(*usd);
    const double worth = round_cents(rate * handed);
    // With no amount given, the dollars pay what they can: $10 at 22.5 is worth 225, which takes
    // 225 off 400 owed, or 200 off 200 owed with 25 as change.
    t.amount = round_cents(in.amount ? *in.amount : std::min(worth, owed));
    TRY(check_amount_owed(owed, exact, t.amount, currency));
    if (t.amount > worth + kHalfCent)
        return fail(Error::bad_request("$" + amount_text(handed) + " is only worth " +
                                       format_money_text(currency, worth) + " at tonight's rate"));
    t.currency = "USD";
    t.fx_tendered = handed;
    t.rate = rate;
    t.change_given = round_cents(worth - t.amount);
    if (in.change_in_usd) {
        // For $20 at 22.5 against 400 owed the change is 50 leones: 2.22 dollars, worth 49.95, and
        // 0.05 left in leones. A rate of 0 never gets as far as this division, since the dollars
        // are then worth 0 and the amount has been refused.
        t.fx_change = dollars_within(t.change_given, rate);
        t.change_given = round_cents(t.change_given - t.fx_change * rate);
    }
    return t;
}

}  // namespace

std::string_view to_text(PaymentMethod m) {
    switch (m) {
        case PaymentMethod::CASH: return "CASH";
        case PaymentMethod::ORANGE_MONEY: return "ORANGE_MONEY";
        case PaymentMethod::AFRIMONEY: return "AFRIMONEY";
        case PaymentMethod::CARD: return "CARD";
    }
    return "CASH";
}

Result<PaymentMethod> parse_payment_method(std::string_view text) {
    // Matches against to_text, so the spelling of a code lives there alone; a new method must be
    // added to this list too or it is refused.
    for (auto m : {PaymentMethod::CASH, PaymentMethod::CARD, PaymentMethod::ORANGE_MONEY, PaymentMethod::AFRIMONEY})
        if (to_text(m) == text) return m;
    return fail(Error::bad_request("choose how the money was paid"));
}

std::string_view to_text(Currency c) { return c == Currency::USD ? "USD" : "LE"; }

Result<void> check_amount_owed(double owed, bool exact, double amount, std::string_view currency) {
    if (amount <= 0) return fail(Error::bad_request("enter the amount paid"));
    if (amount > owed + kHalfCent)
        return fail(Error::bad_request("that is more than the " + format_money_text(currency, owed) + " owed"));
    // Too much was refused above, so in exact mode this catches an amount that falls short.
    if (exact && std::abs(amount - owed) > kHalfCent)
        return fail(Error::bad_request("that should be " + format_money_text(currency, owed)));
    return {};
}

Result<Tender> check_tender(const MoneyIn& in, double owed, bool exact, const DollarTerms& dollars,
                            std::string_view venue_currency) {
    const auto method = TRY(parse_payment_method(in.method));
    Tender t;
    t.method = std::string(to_text(method));
    t.reference = std::string(unicode_prefix(trim_unicode(in.reference), kLongestReference));
    if (is_mobile_money(method) && t.reference.size() <= 3)
        return fail(Error::bad_request("enter the mobile money transaction ID"));
    // Rounded before either branch compares with it, because the half-cent slack assumes whole
    // cents on both sides.
    owed = round_cents(owed);
    const std::string currency = in.currency.value_or("LE");
    if (currency == "LE") {
        t.currency = "LE";
        return check_leones(std::move(t), method, in, owed, exact, venue_currency);
    }
    if (currency == "USD") return check_dollars(std::move(t), method, in, owed, exact, dollars, venue_currency);
    return fail(Error::bad_request("choose leones or dollars"));
}

}  // namespace tapfold::server::api
