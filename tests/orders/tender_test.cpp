/*
 * Tests the check that turns the money handed over into a stored payment, without a database or
 * server. Two tests walk a faulty tender through its repairs to fix the order of refusals, one for
 * leones and one for dollars. The others compare accepted tenders field by field, test how dollar
 * change is split, and hold the payment codes to their exact spelling. Amounts are doubles, so
 * many cases sit a fraction of a cent away from a limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bill_rows.hpp"
#include "core/util.hpp"
#include "orders/tender.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using namespace tapfold::test;

namespace {

// At 25 the worths are easy to follow: $10 is 250 and $30 is 750.
const DollarTerms kDollarsAt25{true, 25.0};

// One repair and the refusal expected after it. Steps build on each other, so they can't be
// reordered or dropped without changing what the later ones see.
struct TenderStep {
    std::string fix;  // what changes before this try
    std::function<void(MoneyIn&, bool& exact, DollarTerms&)> change;
    std::string refusal;  // "no refusal" when the tender now passes
};

// Starts from a tender with every fault at once and mends one at a time: each try must be
// refused for the first fault that is still there.
void walk(MoneyIn in, bool exact, DollarTerms dollars, double owed, const std::vector<TenderStep>& steps) {
    for (const auto& s : steps) {
        // The tender, the mode and the dollar terms are walk's own copies: changes add up from
        // step to step and the caller's values stay as they were.
        s.change(in, exact, dollars);
        EXPECT_EQ(refusal(check_tender(in, owed, exact, dollars, "Le")), s.refusal) << "after: " << s.fix;
    }
}

TEST(TenderCheck, LeonesAreRefusedForTheFirstFaultInOrder) {
    // Both codes are in lower case and therefore invalid, and 1000 in cash will turn out too
    // little once the amount reaches 1500.
    MoneyIn in{.method = "cash", .currency = "le", .tendered = 1000};
    // The amount starts out missing, and missing and 0 get the same words. A reference of " 7Q2 "
    // has only three characters after trimming, so it counts as none. In exact mode 1000 is turned
    // down although a part payment of 1500 is otherwise fine. Cash handed over is compared last.
    walk(in, false, {}, 1500,
         {
             {"nothing yet", [](auto&, bool&, auto&) {}, "bad request: choose how the money was paid"},
             {"mobile money without a reference", [](MoneyIn& m, bool&, auto&) { m.method = "ORANGE_MONEY"; m.reference = " 7Q2 "; },
              "bad request: enter the mobile money transaction ID"},
             {"a reference of four characters", [](MoneyIn& m, bool&, auto&) { m.reference = "7Q2X"; },
              "bad request: choose leones or dollars"},
             {"leones", [](MoneyIn& m, bool&, auto&) { m.currency = "LE"; }, "bad request: enter the amount paid"},
             {"nothing paid", [](MoneyIn& m, bool&, auto&) { m.amount = 0; }, "bad request: enter the amount paid"},
             {"a cent too much", [](MoneyIn& m, bool&, auto&) { m.amount = 1500.01; },
              "bad request: that is more than the Le1,500 owed"},
             {"less than owed in exact mode", [](MoneyIn& m, bool& exact, auto&) { m.amount = 1000; exact = true; },
              "bad request: that should be Le1,500"},
             {"cash short of the amount", [](MoneyIn& m, bool&, auto&) { m.method = "CASH"; m.amount = 1500; },
              "bad request: the cash handed over is less than the amount"},
             {"enough cash", [](MoneyIn& m, bool&, auto&) { m.tendered = 2000; }, "no refusal"},
         });
}

TEST(TenderCheck, DollarsAreRefusedForTheFirstFaultInOrder) {
    MoneyIn in{.method = "ORANGE_MONEY", .currency = "USD"};
    // An amount of 600 breaks two limits, the 500 owed and the 250 that $10 is worth, and the debt
    // is reported first. At 300 only the worth is exceeded. With the amount removed the tender
    // passes.
    walk(in, false, {}, 500,
         {
             {"mobile money in dollars without a reference", [](auto&, bool&, auto&) {},
              "bad request: enter the mobile money transaction ID"},
             {"a reference", [](MoneyIn& m, bool&, auto&) { m.reference = "7Q2X"; }, "bad request: dollars are taken as cash"},
             {"cash", [](MoneyIn& m, bool&, auto&) { m.method = "CASH"; },
              "bad request: dollars aren't switched on in Settings"},
             {"dollars on", [](auto&, bool&, DollarTerms& d) { d.enabled = true; },
              "bad request: a manager sets tonight's dollar rate first"},
             {"a rate", [](auto&, bool&, DollarTerms& d) { d.rate = 25; }, "bad request: enter the dollars handed over"},
             {"no dollars", [](MoneyIn& m, bool&, auto&) { m.tendered_usd = 0; }, "bad request: enter the dollars handed over"},
             {"fewer than none", [](MoneyIn& m, bool&, auto&) { m.tendered_usd = -1; },
              "bad request: enter the dollars handed over"},
             {"a million", [](MoneyIn& m, bool&, auto&) { m.tendered_usd = 1'000'000; },
              "bad request: enter the dollars handed over"},
             {"more than owed comes before the worth", [](MoneyIn& m, bool&, auto&) { m.tendered_usd = 10; m.amount = 600; },
              "bad request: that is more than the Le500 owed"},
             {"more than the dollars are worth", [](MoneyIn& m, bool&, auto&) { m.amount = 300; },
              "bad request: $10 is only worth Le250 at tonight's rate"},
             {"the dollars' worth", [](MoneyIn& m, bool&, auto&) { m.amount.reset(); }, "no refusal"},
         });
    // Currency codes are exact as well: lower case isn't taken as dollars, even with dollars on
    // and a rate set.
    EXPECT_EQ(refusal(check_tender({.method = "CASH", .currency = "usd"}, 500, false, kDollarsAt25, "Le")),
              "bad request: choose leones or dollars");
}

TEST(TenderCheck, AcceptedTendersAreStoredAsChecked) {
    struct Case {
        std::string what;
        MoneyIn in;
        double owed;
        bool exact;
        // Filled in by position: method, reference, currency, amount, leones handed over, change
        // in leones, dollars handed over, change in dollars, rate.
        Tender expected;
    };
    // References are cut to 80 letters, not refused. For é that is 160 bytes, so the cut falls
    // between letters and never inside one.
    const std::string hundred(100, 'R');
    std::string hundred_wide;
    for (int i = 0; i < 100; ++i) hundred_wide += "é";
    // 1499.996 rounds to 1500.00 and is enough. A card payment drops its cash figure of 2000, and
    // a dollar payment ignores the 99 in leones. $30 at 25 is 750, so 500 owed leaves 250 back, or
    // $10 when dollars are asked for; $20.004 counts as $20.00, worth exactly 500.
    const std::vector<Case> cases = {
        {"cash with change", {.method = "CASH", .amount = 1500, .tendered = 2000}, 1500, false,
         {"CASH", "", "LE", 1500, 2000.0, 500, std::nullopt, 0, std::nullopt}},
        {"cash without a tendered amount", {.method = "CASH", .amount = 1500}, 1500, false,
         {"CASH", "", "LE", 1500, 1500.0, 0, std::nullopt, 0, std::nullopt}},
        {"cash a fraction of a cent short", {.method = "CASH", .amount = 1500, .tendered = 1499.996}, 1500, false,
         {"CASH", "", "LE", 1500, 1500.0, 0, std::nullopt, 0, std::nullopt}},
        {"a fraction of a cent over", {.method = "CARD", .amount = 1500.004, .tendered = 2000}, 1500, false,
         {"CARD", "", "LE", 1500, std::nullopt, 0, std::nullopt, 0, std::nullopt}},
        {"exact mode takes what is owed", {.method = "CASH"}, 1500, true,
         {"CASH", "", "LE", 1500, 1500.0, 0, std::nullopt, 0, std::nullopt}},
        {"part of what is owed", {.method = "AFRIMONEY", .currency = "LE", .amount = 700, .reference = " 7Q2X "}, 1500,
         false, {"AFRIMONEY", "7Q2X", "LE", 700, std::nullopt, 0, std::nullopt, 0, std::nullopt}},
        {"a long card slip", {.method = "CARD", .amount = 10, .reference = hundred}, 10, false,
         {"CARD", hundred.substr(0, 80), "LE", 10, std::nullopt, 0, std::nullopt, 0, std::nullopt}},
        {"a long slip of two-byte letters", {.method = "CARD", .amount = 10, .reference = hundred_wide}, 10, false,
         {"CARD", hundred_wide.substr(0, 160), "LE", 10, std::nullopt, 0, std::nullopt, 0, std::nullopt}},
        {"$10 takes its worth", {.method = "CASH", .currency = "USD", .tendered = 99, .tendered_usd = 10}, 500, false,
         {"CASH", "", "USD", 250, std::nullopt, 0, 10.0, 0, 25.0}},
        {"$30 with change in leones", {.method = "CASH", .currency = "USD", .tendered_usd = 30}, 500, false,
         {"CASH", "", "USD", 500, std::nullopt, 250, 30.0, 0, 25.0}},
        {"$30 with change in dollars",
         {.method = "CASH", .currency = "USD", .tendered_usd = 30, .change_in_usd = true}, 500, false,
         {"CASH", "", "USD", 500, std::nullopt, 0, 30.0, 10, 25.0}},
        {"dollars are rounded to cents",
         {.method = "CASH", .currency = "USD", .amount = 500, .tendered_usd = 20.004}, 500, true,
         {"CASH", "", "USD", 500, std::nullopt, 0, 20.0, 0, 25.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same dollar terms go into the leone cases, where the stored rate must stay empty.
        auto t = check_tender(c.in, c.owed, c.exact, kDollarsAt25, "Le");
        ASSERT_TRUE(t) << t.error().display();
        EXPECT_EQ(*t, c.expected);
    }
}

// Change asked for in dollars is whole dollar cents, rounded down, and the rest is given in
// leones: nothing is lost or invented.
TEST(TenderCheck, DollarChangeNeverLosesOrInventsMoney) {
    struct Case {
        double rate, dollars, amount, fx_change, change_given;
    };
    // In the last case a plain rounding down would give $2.99 and leave 0.01 in leones, so the
    // calculation has to allow for binary fractions before it cuts.
    const std::vector<Case> cases = {
        {25, 30, 500, 10, 0},            // a whole number of dollars
        {22.5679, 10, 200, 1.13, 0.18},  // 25.68 back: $1.13 is 25.50, the rest 0.18
        {3, 1, 2.8, 0.06, 0.02},         // 0.20 back: rounding to the nearest cent would give $0.07, worth 0.21
        {1.1, 10, 7.7, 3, 0},            // 3.30 / 1.1 falls just short of 3 in binary fractions
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("rate " + amount_text(c.rate) + ", $" + amount_text(c.dollars) + " for " + amount_text(c.amount));
        // The debt of a million is far above these amounts, so the limit on what is owed never
        // decides the outcome.
        auto t = check_tender({.method = "CASH", .currency = "USD", .amount = c.amount, .tendered_usd = c.dollars,
                               .change_in_usd = true},
                              1'000'000, false, {true, c.rate}, "Le");
        ASSERT_TRUE(t) << t.error().display();
        EXPECT_EQ(t->fx_change, c.fx_change);
        EXPECT_EQ(t->change_given, c.change_given);
    }
    // Across many rates and amounts: the dollars back never exceed the change, what is left
    // in leones is less than one dollar cent's worth, and the two add up to the change.
    for (double rate : {1.1, 3.0, 7.3333, 22.5679, 25.0, 999.9999}) {
        for (double dollars : {1.0, 7.5, 20.0, 100.0}) {
            // Rounded to cents before the amount is taken off, as 7.3333 x 7.5 = 54.99975 counts
            // as 55.00.
            const double worth = round_cents(rate * dollars);
            for (double share : {0.01, 0.33, 0.5, 0.97}) {
                const double amount = round_cents(worth * share);
                if (amount <= 0) continue;
                auto t = check_tender({.method = "CASH", .currency = "USD", .amount = amount, .tendered_usd = dollars,
                                       .change_in_usd = true},
                                      1e9, false, {true, rate}, "Le");
                ASSERT_TRUE(t) << t.error().display();
                const double change = round_cents(worth - amount);
                // Rounding to cents again must change nothing, which means the dollars back are
                // whole cents.
                EXPECT_EQ(t->fx_change, std::round(t->fx_change * 100) / 100);
                EXPECT_GE(t->change_given, 0);
                // One dollar cent is worth rate / 100 leones, 0.25 at a rate of 25. The extra
                // 0.005 allows for the leone part being rounded to cents itself.
                EXPECT_LT(t->change_given, rate / 100 + 0.005);
                // The dollar part times the rate can have more than two decimals, so the sum may
                // miss the change by half a cent; 1e-9 covers binary error.
                EXPECT_NEAR(t->fx_change * rate + t->change_given, change, 0.005 + 1e-9)
                    << "rate " << rate << ", $" << dollars << " for " << amount;
            }
        }
    }
}

TEST(TenderCheck, PaymentMethodsAreExactCodes) {
    for (const std::string ok : {"CASH", "CARD", "ORANGE_MONEY", "AFRIMONEY"}) {
        auto m = parse_payment_method(ok);
        ASSERT_TRUE(m) << ok;
        // Turning the parsed value back into text must give the same code, so no two codes can be
        // mixed up.
        EXPECT_EQ(to_text(*m), ok);
    }
    // Blanks aren't trimmed and case isn't folded here, unlike the reference, which is trimmed.
    for (const std::string bad : {"", "cash", " CASH", "FREE", "MOBILE"})
        EXPECT_EQ(refusal(parse_payment_method(bad)), "bad request: choose how the money was paid") << bad;
}

}  // namespace
