/*
 * Serves the report of one day in two forms: the day summary as JSON, and a short chat message for
 * the owner with a link that opens it ready to send. Both start from day_summary, so their figures
 * have one source. For the message, summary_lines turns the figures into lines, day_summary_text
 * joins them, and get_day_by_day_summary encodes the result into the link. The stars in the text
 * are the chat service's marks for bold.
 */
#include "reports/day_report.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <spdlog/fmt/fmt.h>
#include <spdlog/fmt/ranges.h>

#include "close/day_summary.hpp"
#include "core/util.hpp"
#include "db/pool.hpp"
#include "settings/settings.hpp"

namespace tapfold::server::api {
namespace {

// The chat service's click-to-chat address: the phone is its one path segment.
constexpr std::string_view kChatAddress = "https://wa.me";

// Less than a cent, so rounding noise is hidden but a difference of 0.01 still shows.
constexpr double kNil = 0.004;  // money within this of zero counts as none

// "Sat 05 Dec 2026"
std::string night_date_text(Day d) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // c_encoding counts from Sunday as 0, which fixes the order of kDays; months count from 1,
    // hence the minus one below.
    const std::chrono::weekday wd{std::chrono::sys_days{d}};
    return fmt::format("{} {:02} {} {:04}", kDays[wd.c_encoding()], static_cast<unsigned>(d.day()),
                       kMonths[static_cast<unsigned>(d.month()) - 1], static_cast<int>(d.year()));
}

std::string_view method_name(std::string_view label) {
    if (label == "CASH") return "Cash";
    if (label == "CARD") return "Card";
    if (label == "FREE") return "Free";
    if (label == "CASH_USD") return "Dollars";
    if (label == "AFRIMONEY") return "Afrimoney";
    if (label == "ORANGE_MONEY") return "Orange Money";
    // An unknown label is shown as it stands. The view points into the caller's text, so it must
    // not outlive the label.
    return label;
}

std::string stock_line(const DaySummary& s, const auto& money) {
    if (s.stock_counts < 1) return "*Stock counts:* none tonight";
    // The word carries the sign and fabs drops it from the sum: -1500 reads as 1,500 missing. The
    // bar lines further down keep their sign instead.
    const auto verdict = s.stock_variance > kNil ? "over" : s.stock_variance < -kNil ? "missing" : "balanced";
    return fmt::format("*Stock counts:* {} — {} {}", s.stock_counts, money(std::fabs(s.stock_variance)), verdict);
}

std::vector<std::string> summary_lines(const DaySummary& s, const VenueSettings& settings, Day day) {
    const auto money = [&](double x) { return format_money_text(settings.currency, x); };
    std::vector<std::string> lines;
    lines.push_back(fmt::format("*{}* — night of {}", settings.venue_name, night_date_text(day)));
    if (s.closed) lines.push_back(fmt::format("Z-report {}", s.closed->z_no));
    // An empty line, which becomes the gap under the heading once the lines are joined.
    lines.emplace_back();
    lines.push_back(fmt::format("*Sales:* {} ({} bills, {} guests)", money(s.sales.total), s.sales.orders, s.sales.covers));
    for (const auto& b : s.by_bar)
        lines.push_back(fmt::format("• {}: {} sold, {} taken", b.bar, money(b.sales), money(b.takings)));
    lines.push_back(fmt::format("*Taken:* {}", money(s.takings_total)));
    for (const auto& t : s.takings) lines.push_back(fmt::format("• {}: {}", method_name(t.label), money(t.amount)));
    // fabs lets a negative dollar figure show as well. These sums are in dollars, so they bypass
    // money(), which writes the venue's currency.
    if (s.usd && std::fabs(s.usd->usd_cash) > kNil)
        lines.push_back(fmt::format("• Dollars kept: ${}{}", amount_text(s.usd->usd_cash),
                                    s.usd->rate ? " at " + amount_text(*s.usd->rate) : std::string()));
    if (s.door.people > 0)
        lines.push_back(fmt::format("*Door:* {} people{} — {}", s.door.people,
                                    s.door.free_people >= 1 ? fmt::format(", {} free", s.door.free_people) : "",
                                    money(s.door.takings)));
    if (s.deposits_taken_total > kNil || s.deposits_used_total > kNil)
        lines.push_back(fmt::format("*Deposits:* {} taken, {} used on bills", money(s.deposits_taken_total),
                                    money(s.deposits_used_total)));
    lines.push_back(fmt::format("*Voids:* {} ({})", money(s.voids_total), s.voids.size()));
    lines.push_back(fmt::format("*Discounts:* {} ({})", money(s.discounts_total), s.discounts.size()));
    lines.push_back(stock_line(s, money));
    if (s.stock_counts >= 1)
        for (const auto& b : s.by_bar)
            if (std::fabs(b.stock_variance) > kNil) lines.push_back(fmt::format("• {}: {}", b.bar, money(b.stock_variance)));
    // Drawers over never make up for drawers short.
    double short_sum = 0;
    // Differences of -50, +80 and -20 give -70, not +10. A shift without a difference is passed
    // over.
    for (const auto& shift : s.shifts)
        if (shift.difference && *shift.difference < -kNil) short_sum += *shift.difference;
    if (short_sum < -kNil) lines.push_back(fmt::format("*Drawers short:* {}", money(short_sum)));
    if (s.open_tabs_owed > kNil)
        lines.push_back(fmt::format("*Running tabs owed:* {} ({})", money(s.open_tabs_owed), s.open_tabs.size()));
    return lines;
}

}  // namespace

Json to_json(const NightSummary& s) {
    Json j;
    j["day"] = s.day;
    j["text"] = s.text;
    j["phone"] = s.phone;
    j["link"] = s.link;
    return j;
}

// Works on bytes, not characters: a UTF-8 é becomes %C3%A9 and a line break %0A. The cast to
// unsigned char matters where char is signed, as a byte above 127 would otherwise be negative and
// print wrongly.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) out += ch;
        else out += fmt::format("%{:02X}", b);
    }
    return out;
}

Result<std::string> day_summary_text(db::Connection& c, std::string_view day) {
    const auto summary = TRY(day_summary(c, day));
    const auto settings = TRY(read_settings(c));
    const auto date = TRY(parse_day(day, "the day"));
    // Breaks go between lines only, so the text doesn't end with one.
    return fmt::format("{}", fmt::join(summary_lines(summary, settings, date), "\n"));
}

Result<Json> get_reports_day(ServerState& state, const DayQuery& query) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Parsing and formatting again gives day_summary the day in format_day's form, and a
        // malformed day is refused before any figures are read.
        const auto day = query.day ? format_day(TRY(parse_day(*query.day, "the day"))) : TRY(current_business_day(c));
        return to_json(TRY(day_summary(c, day)));
    });
}

Result<Json> get_day_by_day_summary(ServerState& state, const std::string& day_text) {
    // Parsed before a connection is taken, so a bad day costs the pool nothing.
    const auto day = format_day(TRY(parse_day(day_text, "the day")));
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        NightSummary s{.day = day, .text = TRY(day_summary_text(c, day)), .phone = TRY(read_settings(c)).owner_whatsapp};
        // The text must be encoded, since a bare & or # in it, from a venue or bar name for
        // instance, would cut the message short.
        s.link = std::string(kChatAddress) + "/" + s.phone + "?text=" + percent_encode(s.text);
        return to_json(s);
    });
}

}  // namespace tapfold::server::api
