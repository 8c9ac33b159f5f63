// The drawer's pure rules: the words of each line, the checks of floats and counts, and the
// texts that go into audit rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/util.hpp"
#include "drawers/cash_up.hpp"
#include "drawers/shift_open.hpp"
#include "orders/bill_rows.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using namespace tapfold::test;

namespace {

// Ordered comparisons with NaN are false, so a check written as "refuse when below 0" would let it
// through. The tables below require floats and counts to refuse it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DrawerWords, EachLineHasItsWordAndCardSlipsTakeTheRest) {
    // Codes are matched exactly, upper case included: "cash" isn't CASH and falls through to the
    // same word as CARD. An unknown code therefore gets a word and no error.
    for (const auto& [code, word] : std::vector<std::pair<std::string, std::string>>{
             {"CASH", "cash"}, {"CASH_USD", "dollars"}, {"AFRIMONEY", "Afrimoney"}, {"ORANGE_MONEY", "Orange Money"},
             {"CARD", "card slips"}, {"cash", "card slips"}, {"", "card slips"}}) {
        EXPECT_EQ(method_display_name(code), word) << code;
    }
}

// Both ends of each range are allowed: 0 to 100,000,000 leones and 0 to 10,000,000 dollars. Minus
// zero passes because it compares equal to zero.
TEST(DrawerFloats, EachFloatWithinItsRange) {
    struct Case {
        double le;
        double usd;
        std::string refusal;
    };
    // The two texts differ so that a case also proves which float was refused, which matters when
    // both are bad.
    const std::string le = "bad request: the float doesn't look right";
    const std::string usd = "bad request: the dollar float doesn't look right";
    const std::vector<Case> cases = {
        {0, 0, "no refusal"},
        {-0.0, -0.0, "no refusal"},
        {100'000'000, 10'000'000, "no refusal"},
        {100'000'000.01, 0, le},
        {100'000'000.001, 0, le},  // checked as sent, before rounding
        {-1, 0, le},
        {-0.001, 0, le},
        {kNaN, 0, le},
        {kInf, 0, le},
        {0, 10'000'000.01, usd},
        {0, -0.01, usd},
        {0, kNaN, usd},
        {0, kInf, usd},
        {-1, -1, le},  // the leone float is looked at first
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(check_floats(c.le, c.usd)), c.refusal) << c.le << " / " << c.usd;
}

TEST(DrawerOpeningText, PlaceFloatsAndApprover) {
    // The gate wins over a named bar. The place brings its own leading space, so it can be put
    // straight after "drawer", and having no place leaves no gap.
    EXPECT_EQ(drawer_place(true, "Main Bar"), " at the gate");
    EXPECT_EQ(drawer_place(false, "Main Bar"), " at Main Bar");
    EXPECT_EQ(drawer_place(false, std::nullopt), "");
    // A dollar float of 0 isn't mentioned at all, while a leone float is written even when it is
    // 0, as the last case shows.
    EXPECT_EQ(opening_summary("Cy", "", 50000, 0, "Mo"), "Opened Cy's drawer with a float of 50000 (by Mo)");
    EXPECT_EQ(opening_summary("Cy", " at the gate", 12.5, 20, "Owner"),
              "Opened Cy's drawer at the gate with a float of 12.5 and $20 (by Owner)");
    EXPECT_EQ(opening_summary("Cy", " at Bar", 0, 0.01, "Mo"), "Opened Cy's drawer at Bar with a float of 0 and $0.01 (by Mo)");
}

TEST(CashUpVerdict, LeonesFirstThenDollarsWhenTheyAreOff) {
    // An empty difference means that side has none to report, and it reads the same as a
    // difference of zero.
    struct Case {
        std::optional<double> le;
        std::optional<double> usd;
        std::string verdict;
    };
    // Half a cent or less still balances and a whole cent doesn't. The leone part is written in
    // every case, the dollar part only when it is off, so the verdict can say "balanced" and still
    // name a dollar shortage.
    const std::vector<Case> cases = {
        {0, std::nullopt, "balanced"},
        {std::nullopt, std::nullopt, "balanced"},
        {0.004, 0.005, "balanced"},
        {-0.004, -0.005, "balanced"},
        {-0.01, std::nullopt, "short by 0.01"},
        {0.01, std::nullopt, "over by 0.01"},
        {-1500, 2, "short by 1500, dollars over by $2"},
        {250.5, -0.01, "over by 250.5, dollars short by $0.01"},
        {0, 0.01, "balanced, dollars over by $0.01"},
        {std::nullopt, -12.25, "balanced, dollars short by $12.25"},
    };
    for (const auto& c : cases) EXPECT_EQ(cash_up_verdict(c.le, c.usd), c.verdict);
}

// A line as it stands before cash-up: takings and payments are 0, and no count or difference is
// given. Only the code and the expected amount vary between the cases.
MethodLine line(std::string method, double expected) {
    return {method, method == "CASH_USD" ? "USD" : "LE", 0, 0, expected};
}

// Turns either result into one string, so refusals and accepted counts fit the same table. An
// accepted line reads code=expected/counted, for example "CASH=500/1 ".
std::string describe(const Result<std::vector<CountEntry>>& r) {
    if (!r) return r.error().display();
    std::string out;
    for (const auto& e : *r) out += e.method + "=" + amount_text(e.expected) + "/" + amount_text(e.counted) + " ";
    return out;
}

TEST(CashUpCounts, EveryLineCountedOrExpectingNothing) {
    // Afrimoney expects less than a cent, which is treated as nothing: it may be left uncounted
    // and then counts as 0, though the entry keeps its 0.004.
    const std::vector<MethodLine> leones = {line("CASH", 500), line("ORANGE_MONEY", 0), line("AFRIMONEY", 0.004),
                                            line("CARD", 12000)};
    auto with_dollars = leones;
    with_dollars.push_back(line("CASH_USD", 50));
    auto with_empty_dollars = leones;
    with_empty_dollars.push_back(line("CASH_USD", 0));

    // Counts arrive in a map sorted by code, but the entries come out in the order of the lines,
    // so the order of the map has no say in the outcome.
    struct Case {
        std::string what;
        std::vector<MethodLine> lines;
        std::map<std::string, double> counts;
        std::string outcome;
    };
    // Cash must be counted even when it expects 0; another line only when it expects at least a
    // cent either way, so -0.01 asks for a count too. Codes are checked before the lines are
    // walked, which is why FREE is refused before the missing cash is noticed. CASH_USD is a known
    // code, so without a dollar line it is dropped and not refused.
    const std::vector<Case> cases = {
        {"nothing counted", leones, {}, "bad request: count the cash too"},
        {"lines that expect nothing count 0", leones, {{"CASH", 500}, {"CARD", 12000}},
         "CASH=500/500 ORANGE_MONEY=0/0 AFRIMONEY=0.004/0 CARD=12000/12000 "},
        {"card slips left out", leones, {{"CASH", 500}}, "bad request: count the card slips too"},
        {"cash left out though it expects nothing", {line("CASH", 0)}, {}, "bad request: count the cash too"},
        {"mobile money left out", {line("CASH", 0), line("ORANGE_MONEY", 10)}, {{"CASH", 0}},
         "bad request: count the Orange Money too"},
        {"Afrimoney left out", {line("CASH", 0), line("AFRIMONEY", -0.01)}, {{"CASH", 0}},
         "bad request: count the Afrimoney too"},
        {"dollars left out", with_dollars, {{"CASH", 500}, {"CARD", 1}}, "bad request: count the dollars too"},
        {"dollars expecting nothing", with_empty_dollars, {{"CASH", 1}, {"CARD", 1}},
         "CASH=500/1 ORANGE_MONEY=0/0 AFRIMONEY=0.004/0 CARD=12000/1 CASH_USD=0/0 "},
        {"dollars with no dollar line are ignored", {line("CASH", 0)}, {{"CASH", 0}, {"CASH_USD", 40}}, "CASH=0/0 "},
        {"a code in lower case", leones, {{"CASH", 100}, {"CARD", 1}, {"cash", 5}},
         "bad request: unknown payment method in the count"},
        {"an unknown code though every line is counted", leones, {{"CASH", 1}, {"CARD", 1}, {"CHEQUE", 1}},
         "bad request: unknown payment method in the count"},
        {"an unknown code before a missing count", leones, {{"FREE", 0}}, "bad request: unknown payment method in the count"},
        {"a negative count", leones, {{"CASH", -0.01}, {"CARD", 1}}, "bad request: a count can't be negative"},
        {"not a number", leones, {{"CASH", kNaN}, {"CARD", 1}}, "bad request: a count can't be negative"},
        {"infinite", leones, {{"CASH", kInf}, {"CARD", 1}}, "bad request: a count can't be negative"},
        {"rounded to cents, zero without a sign", leones, {{"CASH", 99.999}, {"CARD", -0.0}},
         "CASH=500/100 ORANGE_MONEY=0/0 AFRIMONEY=0.004/0 CARD=12000/0 "},
        // Lines are walked in order: the cash line's fault is found before the card's.
        {"the first faulty line answers", leones, {{"CASH", -1}}, "bad request: a count can't be negative"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(check_counts(c.lines, c.counts)), c.outcome) << c.what;

    // Minus zero equals zero, so an ordinary comparison can't tell them apart and the sign bit is
    // looked at instead. The last entry is the card line, the one that was sent as -0.0.
    const auto zero = check_counts(leones, {{"CASH", 1}, {"CARD", -0.0}});
    ASSERT_TRUE(zero);
    EXPECT_FALSE(std::signbit(zero->back().counted));
}

}  // namespace
