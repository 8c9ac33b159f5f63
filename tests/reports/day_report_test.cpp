// The day report and the owner's night summary through HTTP, with the summary text checked
// byte for byte on two hand-worked nights.
#include <gtest/gtest.h>

#include "core/util.hpp"
#include "report_night.hpp"
#include "reports/day_report.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

// The answer's keys are compared with this list as a sequence, so a key that is added, dropped or
// moved in the day report fails the first test until this list changes with it.
const std::vector<std::string> kDaySummaryKeys = {
    "day",        "takings",       "takingsTotal", "takingsByStaff", "sales",         "byWaiter",
    "byStation",  "topItems",      "stillOpen",    "stillOwed",      "voids",         "voidsTotal",
    "discounts",  "discountsTotal", "voidedPayments", "shifts",      "openTabs",      "openTabsOwed",
    "closed",     "byBar",         "door",         "depositsTaken",  "depositsTakenTotal",
    "depositsUsedTotal", "usd",    "stockVariance", "stockCounts"};

// Decodes "%XX" escapes; everything else must be a letter, a digit or one of "-._~".
std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // For "%2C" the two characters after the percent sign are "2C", which is 44, the
            // comma.
            const auto hex = text.substr(i + 1, 2);
            // Lower-case hex digits are refused as well, so the link has to use the upper-case
            // form. The check is an EXPECT because an ASSERT cannot be used in a function that
            // returns a value.
            EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
            // Each escape gives one byte. A character of several bytes comes together by itself:
            // "%E2%80%94" appends the three UTF-8 bytes of the long dash.
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            // The cast is needed because isalnum is undefined for a negative char. A bare space, a
            // plus sign or a raw UTF-8 byte fails here, so text that was never encoded cannot slip
            // through.
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string("-._~").find(c) != std::string::npos) << c;
            out += c;
        }
    }
    return out;
}

// The summary's link: the address and phone, then the text it carries, percent-encoded.
void expect_link(const Json& summary, const std::string& head, const std::string& text) {
    const std::string link = summary["link"];
    // On a wrong head this returns before substr, which would throw if the link were shorter than
    // the head. It leaves only this helper; the calling test goes on.
    ASSERT_TRUE(link.starts_with(head)) << link;
    EXPECT_EQ(percent_decoded(link.substr(head.size())), text);
}

// Fixes the venue name and currency that the summary prints, so its text can be compared whole.
// The night itself is not seeded here: the hand-worked test needs a day holding only its own rows,
// and tests that want the fixture night call seed_night themselves.
class DayReport : public ReportNight {
protected:
    std::string manager = owner().cookie;
    void SetUp() override { rows.sql("UPDATE app_settings SET venue_name = 'Club 21', currency = 'Le'"); }
};

TEST_F(DayReport, APaddedDayIsAnsweredInItsOwnFormWithEveryKeyInOrder) {
    seed_night();
    // The encoded spaces on both sides must be trimmed before the date is read, and the answer
    // must give the day without them.
    const auto padded = read("/api/reports/day?day=%202025-03-01%20", manager);
    EXPECT_EQ(keys_of(padded), kDaySummaryKeys);
    EXPECT_EQ(padded["day"], kTonight);
    EXPECT_EQ(padded["takingsTotal"], 24150.0);
    EXPECT_TRUE(padded["closed"].is_null());
    // Without a day: today's business day; a day ahead is read as well, empty.
    EXPECT_EQ(read("/api/reports/day", manager), padded);
    // This date lies after the current business day and still gets a normal answer, not a refusal.
    EXPECT_EQ(read("/api/reports/day?day=2026-12-05", manager)["takings"], Json::array());

    // A month that does not exist, an empty value and another way of writing a date all get the
    // same message.
    for (const auto* bad : {"2025-13-01", "", "1.3.2025"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(refusal_text(get(std::string("/api/reports/day?day=") + bad, manager)), "the day must be a date (YYYY-MM-DD)");
        // An empty day would leave an empty path segment, so the path form sends an encoded space
        // instead, which is blank once trimmed.
        EXPECT_EQ(refusal_text(get(std::string("/api/day/") + (*bad ? bad : "%20") + "/summary", manager)),
                  "the day must be a date (YYYY-MM-DD)");
    }
    // A repeated parameter fails while the query string is parsed, so it gets the parser's message
    // and not the one about dates.
    EXPECT_TRUE(get("/api/reports/day?day=2025-03-01&day=2025-03-02", manager)
                    .body.starts_with("Failed to deserialize query string: "));
    const auto waiter = add_signed_in("Wes", Role::WAITER).cookie;
    EXPECT_EQ(get("/api/reports/day", waiter).status, 403);
    EXPECT_EQ(get("/api/day/2025-03-01/summary", waiter).status, 403);
}

TEST_F(DayReport, TheWorkedNightSummaryWordForWord) {
    // Saturday 5 December 2026, closed as Z 12: 38 bills for 95 guests at the one bar, three
    // shots voided, nothing else going on.
    const std::string day = "2026-12-05";
    // The bar line of the summary prints the location's name, so the existing bar is renamed to
    // match the expected text.
    rows.sql("UPDATE stock_locations SET name = 'Main bar' WHERE name = 'Bar'");
    const auto main_bar = rows.number("SELECT id FROM stock_locations WHERE name = 'Main bar'");
    // Adds a line to a bill and returns its id, which the voids below need to point at the line
    // they take back.
    const auto sold = [&](std::int64_t bill, const std::string& name, int quantity, double price) {
        return rows.sql("INSERT INTO order_items (order_id, name, quantity, unit_price, business_day, added_by) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, 1)",
                        bill, name, quantity, price, day);
    };
    std::vector<std::int64_t> bills;
    // The first 19 bills seat 3 guests and the other 19 seat 2: 57 + 38 = 95. One beer each makes
    // 38 x 100,000 = 3,800,000, and the whisky below brings sales to 4,250,000.
    for (int i = 0; i < 38; ++i) {
        bills.push_back(bill_row("TABLE", "PAID", kOwnerId, main_bar, i < 19 ? 3 : 2, "", day));
        sold(bills.back(), "Beer", 1, 100000);
    }
    sold(bills[0], "Whisky", 1, 450000);
    const auto shots = sold(bills[1], "Shot", 3, 15000);
    // Three VOID rows of -1 at 15,000 cancel the 45,000 of shots, so sales stay at 4,250,000 while
    // the voids line shows Le45,000 (3).
    for (int i = 0; i < 3; ++i)
        rows.sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
                 "void_reason, approved_by, added_by) VALUES (?1, 'VOID', 'Shot', -1, 15000, ?2, ?3, 'spilt', 1, 1)",
                 bills[1], day, shots);
    // Numbers each receipt one above the highest so far; ifnull lets the first payment in an empty
    // table become number 1.
    const auto take = [&](std::int64_t bill, const std::string& method, double amount) {
        rows.sql("INSERT INTO payments (receipt_no, order_id, method, amount, business_day, taken_by, bar_id) "
                 "VALUES ((SELECT ifnull(max(receipt_no), 0) + 1 FROM payments), ?1, ?2, ?3, ?4, 1, ?5)",
                 bill, method, amount, day, main_bar);
    };
    // The two payments make 4,100,000, which is 150,000 less than the sales. The gap keeps the
    // sold and taken figures apart, so mixing them up would show in the text.
    take(bills[0], "CASH", 2500000);
    take(bills[2], "ORANGE_MONEY", 1600000);
    // The close supplies the Z-report line. Its stored report is an empty object, so the figures
    // in the text have to come from the bills and payments.
    rows.sql("INSERT INTO day_closes (business_day, z_no, closed_by, report) VALUES (?1, 12, 1, '{}')", day);

    const auto res = read("/api/day/" + day + "/summary", manager);
    EXPECT_EQ(keys_of(res), (std::vector<std::string>{"day", "text", "phone", "link"}));
    EXPECT_EQ(res["day"], day);
    // Voids, discounts and stock counts keep their lines even at zero or none, while door,
    // deposits, short drawers and running tabs have no line when there is nothing to tell. The
    // text ends without a line break.
    const std::string expected =
        "*Club 21* — night of Sat 05 Dec 2026\n"
        "Z-report 12\n"
        "\n"
        "*Sales:* Le4,250,000 (38 bills, 95 guests)\n"
        "• Main bar: Le4,250,000 sold, Le4,100,000 taken\n"
        "*Taken:* Le4,100,000\n"
        "• Cash: Le2,500,000\n"
        "• Orange Money: Le1,600,000\n"
        "*Voids:* Le45,000 (3)\n"
        "*Discounts:* Le0 (0)\n"
        "*Stock counts:* none tonight";
    EXPECT_EQ(res["text"], expected);
    // No owner's number: the link has no path segment, and carries the text percent-encoded.
    EXPECT_EQ(res["phone"], "");
    expect_link(res, "https://wa.me/?text=", expected);
    // The check above only decodes the link. This one pins the encoded form itself: %20 for a
    // space, %0A for a line break, and the dash and bullet as three bytes each.
    EXPECT_TRUE(res["link"].get<std::string>().starts_with(
        "https://wa.me/?text=%2AClub%2021%2A%20%E2%80%94%20night%20of%20Sat%2005%20Dec%202026%0AZ-report%2012"
        "%0A%0A%2ASales%3A%2A%20Le4%2C250%2C000%20%2838%20bills%2C%2095%20guests%29%0A%E2%80%A2%20Main%20bar"))
        << res["link"];
}

TEST_F(DayReport, TheFixtureNightSummaryShowsEveryOptionalLine) {
    seed_night();
    rows.sql("UPDATE app_settings SET owner_whatsapp = '23276123456'");
    // Ben's drawer is 3000 short; Ama's is 5000 over, which makes up for nothing.
    rows.sql("INSERT INTO cash_counts (shift_id, method, expected, counted) VALUES (?1, 'CASH', 20000, 17000)", ben_drawer);
    // Ama gets a closed drawer of her own, so the night has one drawer short and one over.
    const auto ama_drawer = rows.sql("INSERT INTO shifts (user_id, business_day, status, bar_id, opened_by) "
                                     "VALUES (?1, ?2, 'CLOSED', ?3, 1)",
                                     ama, kTonight, bar);
    // Adding the two differences would give +2,000 and hide the shortage. The text must still say
    // -Le3,000.
    rows.sql("INSERT INTO cash_counts (shift_id, method, expected, counted) VALUES (?1, 'CASH', 1000, 6000)", ama_drawer);

    const auto res = read("/api/day/2025-03-01/summary", manager);
    // The night is not closed, so no Z-report line follows the heading. Sales are 7,150 + 3,500 =
    // 10,650; takings are 12,150 + 12,000 by bar and 2,000 + 19,650 + 2,500 by method, both
    // 24,150. The line for dollars kept explains the 2,500 as 100 at 25 and adds nothing to the
    // total.
    const std::string expected =
        "*Club 21* — night of Sat 01 Mar 2025\n"
        "\n"
        "*Sales:* Le10,650 (3 bills, 3 guests)\n"
        "• Bar: Le7,150 sold, Le12,150 taken\n"
        "• No bar set: Le3,500 sold, Le12,000 taken\n"
        "*Taken:* Le24,150\n"
        "• Card: Le2,000\n"
        "• Cash: Le19,650\n"
        "• Dollars: Le2,500\n"
        "• Dollars kept: $100 at 25\n"
        "*Door:* 5 people, 3 free — Le10,000\n"
        "*Deposits:* Le4,000 taken, Le1,500 used on bills\n"
        "*Voids:* Le1,000 (1)\n"
        "*Discounts:* Le500 (1)\n"
        "*Stock counts:* 1 — Le400 missing\n"
        "• Bar: -Le400\n"
        "*Drawers short:* -Le3,000\n"
        "*Running tabs owed:* Le2,000 (1)";
    EXPECT_EQ(res["text"], expected);
    EXPECT_EQ(res["phone"], "23276123456");
    // With an owner's number set, the number becomes the path of the link, ahead of the text.
    expect_link(res, "https://wa.me/23276123456?text=", expected);
}

// Calls the two text functions directly, so it needs neither the fixture nor a database.
TEST(MoneyText, WholeAmountsHaveNoFractionAndTheSignComesFirst) {
    struct Case {
        double amount;
        std::string text;
    };
    // Cents appear only when they are not zero after rounding. The amount -0.004 rounds to zero
    // and must lose its sign too, half a cent in 1234.005 goes up, and a value that is not a
    // number prints as zero.
    for (const auto& c : std::vector<Case>{{2345678.5, "Le2,345,678.50"},
                                           {1500, "Le1,500"},
                                           {999, "Le999"},
                                           {0.5, "Le0.50"},
                                           {-12.05, "-Le12.05"},
                                           {-2345.5, "-Le2,345.50"},
                                           {-0.004, "Le0"},
                                           {1234.005, "Le1,234.01"},
                                           {std::nan(""), "Le0"}}) {
        EXPECT_EQ(server::api::format_money_text("Le", c.amount), c.text) << c.amount;
    }
    // A space becomes %20 and not a plus sign, the bullet becomes its three UTF-8 bytes, and the
    // four marks at the end stay as they are.
    EXPECT_EQ(server::api::percent_encode("a b\n*•-._~"), "a%20b%0A%2A%E2%80%A2-._~");
}

}  // namespace
