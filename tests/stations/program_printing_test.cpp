// Station printing in the real program across a hard kill: tickets that were waiting for a
// resting printer are neither lost nor printed twice, and one the printer was taking is never
// sent again by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "auth/auth_fixture.hpp"
#include "db/pool.hpp"
#include "support/fake_printer.hpp"
#include "support/program.hpp"
#include "support/program_folder.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class ProgramPrintingTest : public ProgramFolderTest {
protected:
    std::unique_ptr<db::Connection> live() const {
        auto c = db::open_keyed((data() / "bar.db").string(), key());
        if (!c) throw std::runtime_error(c.error().debug());
        return std::move(*c);
    }
    // A station's tickets on its list (the Kitchen's unless another is named), by ticket number.
    static std::map<std::int64_t, Json> station_list(const ProgramRun& run, const std::string& cookie, int station = 1) {
        const auto res = http_get(run.url("/api/tickets?station=" + std::to_string(station)), {cookie});
        EXPECT_EQ(res.status, 200) << res.body;
        std::map<std::int64_t, Json> out;
        if (res.status == 200)
            for (const auto& t : res.json()) out[t["ticketNo"]] = t;
        return out;
    }
    static bool settled(const Json& t) { return !t["printedAt"].is_null() || !t["printError"].get<std::string>().empty(); }
};

// The Bar's and the Grill's printers (stations 2 and 3), slow ones that take one job at a time
// through a small buffer: each is taking a long round, with a short one behind it, when the program
// is killed. The Grill's tickets are made to look 20 s old before the next start.
struct SlowStation {
    int station;
    std::string platter, side;  // the dishes of its long round and of the one behind it
    bool started_20s_later;
};
const SlowStation kSlowStations[] = {{2, "Bar platter", "Bar side", false}, {3, "Grill platter", "Grill side", true}};

// The Kitchen printer is off: the first round fails and the printer rests; two more rounds wait
// for it. The Bar's and the Grill's printers are each taking a long round. The program is killed
// hard; the printers come back or go on and the program starts again.
// Each waiting ticket then either prints once or carries words saying it was never sent, on the
// station list and on its bill line; none is left looking like an ordinary ticket. A long round
// that was being sent came out once, whole, from what the killed program had handed the system,
// and is never sent again: it says it may be on paper. The short rounds behind them keep the
// rules of waiting tickets.
TEST_F(ProgramPrintingTest, TicketsWaitingForTheirPrinterEachPrintOnceOrAreMarkedAfterAHardKill) {
    const auto address = refusing_printer_address();
    std::map<int, std::unique_ptr<FakePrinter>> slow;
    for (const auto& s : kSlowStations)
        slow[s.station] = std::make_unique<FakePrinter>(FakePrinter::Behaviour::record, FakePrinter::Buffer::small, 100);
    std::int64_t bill = 0, slow_bill = 0;
    {
        auto run = start_program(data());
        const auto cookie = run.sign_in_owner();
        ASSERT_FALSE(cookie.empty());
        std::map<std::string, std::int64_t> dish_id;
        const auto add_dish = [&](db::Connection& c, int station, const std::string& dish) {
            ASSERT_TRUE(c.execute("INSERT OR IGNORE INTO menu_categories (name, station_id) VALUES (?1, ?2)",
                                  "Food " + std::to_string(station), station));
            ASSERT_TRUE(c.execute("INSERT INTO menu_items (category_id, name, price) "
                                  "VALUES ((SELECT id FROM menu_categories WHERE station_id = ?1), ?2, 1000)",
                                  station, dish));
            dish_id[dish] = c.last_insert_rowid();
        };
        {
            auto c = live();
            ASSERT_TRUE(c->execute("UPDATE stations SET printer = ?1 WHERE id = 1", address));
            for (const char* dish : {"Dish 1", "Dish 2", "Dish 3"}) add_dish(*c, 1, dish);
            for (const auto& s : kSlowStations) {
                ASSERT_TRUE(c->execute("UPDATE stations SET printer = ?1 WHERE id = ?2", slow[s.station]->address(), s.station));
                add_dish(*c, s.station, s.platter);
                add_dish(*c, s.station, s.side);
            }
        }
        const auto open_bill = [&] {
            auto opened = http_json("POST", run.url("/api/orders"), R"({"kind":"COUNTER"})", {cookie});
            EXPECT_EQ(opened.status, 200) << opened.body;
            return opened.status == 200 ? opened.json()["id"].get<std::int64_t>() : 0;
        };
        bill = open_bill();
        slow_bill = open_bill();
        const auto send = [&](std::int64_t to, const Json& items) {
            const auto res = http_json("POST", run.url("/api/orders/" + std::to_string(to) + "/items"),
                                       Json{{"items", items}}.dump(), {cookie});
            ASSERT_EQ(res.status, 200) << res.body;
        };
        const auto send_round = [&](int dish) { send(bill, Json::array({{{"menuItemId", dish}, {"quantity", 1}}})); };
        send_round(1);
        ASSERT_TRUE(eventually([&] { return !station_list(run, cookie)[1].value("printError", std::string()).empty(); }));
        send_round(2);
        send_round(3);
        EXPECT_EQ(station_list(run, cookie).size(), 3u);
        // A long round for each slow printer, each of its 60 lines with a note, then a short one.
        Json platters = Json::array(), sides = Json::array();
        for (const auto& s : kSlowStations) {
            for (int i = 0; i < 60; ++i)
                platters.push_back({{"menuItemId", dish_id[s.platter]}, {"quantity", 1},
                                    {"note", "no onions, the sauce on the side, the meat well done, no salt"}});
            sides.push_back({{"menuItemId", dish_id[s.side]}, {"quantity", 1}});
        }
        send(slow_bill, platters);
        send(slow_bill, sides);
        ASSERT_TRUE(eventually([&] { return slow[2]->connections() == 1 && slow[3]->connections() == 1; }));
        EXPECT_EQ(run.program->stop(SIGKILL), 128 + SIGKILL);
    }
    // The slow printers take the rest of what the killed program had sent, at full speed now.
    for (auto& [station, printer] : slow) {
        printer->set_pace(0);
        ASSERT_TRUE(printer->wait_for_pages(1));
    }
    ASSERT_TRUE(live()->execute("UPDATE tickets SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', created_at, '-20 seconds') "
                                "WHERE station_id = 3"));

    FakePrinter printer(FakePrinter::Behaviour::record, address_port(address));
    auto run = start_program(data());
    const auto cookie = run.sign_in_owner();
    ASSERT_FALSE(cookie.empty());
    std::map<std::int64_t, Json> list;
    ASSERT_TRUE(eventually([&] {
        list = station_list(run, cookie);
        return list.size() == 3 && settled(list[2]) && settled(list[3]);
    })) << Json(list).dump();
    const auto lines = http_get(run.url("/api/orders/" + std::to_string(bill)), {cookie}).json()["lines"];
    ASSERT_EQ(lines.size(), 3u);
    const auto printed_count = std::ranges::count_if(list, [](const auto& t) { return !t.second["printedAt"].is_null(); });
    ASSERT_TRUE(printer.wait_for_pages(static_cast<std::size_t>(printed_count)));
    const auto pages = printer.pages();
    for (const std::int64_t n : {2, 3}) {
        SCOPED_TRACE("ticket " + std::to_string(n));
        const auto& t = list[n];
        const auto dish = "1 x Dish " + std::to_string(n);
        const auto printed = std::ranges::count_if(pages, [&](const std::string& p) { return p.find(dish) != std::string::npos; });
        if (t["printedAt"].is_null()) {
            // Marked: as never sent, or with the printer's words had the rest ended before the kill.
            EXPECT_EQ(printed, 0);
            EXPECT_EQ(lines[n - 1]["ticketPrintError"], t["printError"]);
        } else {
            EXPECT_EQ(printed, 1);
            EXPECT_EQ(t["printError"], "");
            EXPECT_TRUE(lines[n - 1]["ticketPrintError"].is_null());
        }
    }

    // What the bill says of the ticket of the dish's first line.
    const auto line_says = [&](const std::string& dish) {
        const auto lines = http_get(run.url("/api/orders/" + std::to_string(slow_bill)), {cookie}).json()["lines"];
        for (const auto& l : lines)
            if (l["name"] == dish) return l["ticketPrintError"];
        return Json("no line");
    };
    const std::string never_sent = "not sent: the program stopped before this ticket printed; print it again";
    for (const auto& s : kSlowStations) {
        SCOPED_TRACE(s.platter);
        const auto& printer = *slow[s.station];
        std::map<std::int64_t, Json> tickets;
        ASSERT_TRUE(eventually([&] {
            tickets = station_list(run, cookie, s.station);
            return tickets.size() == 2 && std::ranges::all_of(tickets, [](const auto& t) { return settled(t.second); });
        })) << Json(tickets).dump();
        const auto& platter = tickets.begin()->second;
        const auto& side = tickets.rbegin()->second;
        const auto maybe_on_paper = "the program stopped while sending this ticket to the printer at " + printer.address() +
                                    ": it may be on paper, whole or in part, so check at the station before printing it again";
        EXPECT_EQ(platter["printError"], maybe_on_paper);
        EXPECT_TRUE(platter["printedAt"].is_null());
        EXPECT_EQ(line_says(s.platter), maybe_on_paper);
        // The short round: printed once within its quarter-minute, or said to be never sent; after
        // 20 s always the latter.
        const bool side_printed = !side["printedAt"].is_null();
        EXPECT_FALSE(s.started_20s_later && side_printed);
        if (!side_printed) {
            EXPECT_EQ(side["printError"], never_sent);
            EXPECT_EQ(line_says(s.side), never_sent);
        }
        ASSERT_TRUE(printer.wait_for_pages(side_printed ? 2 : 1));
        const auto pages = printer.pages();
        const auto copies = [&](const std::string& dish) {
            return std::ranges::count_if(pages, [&](const std::string& p) { return p.find("1 x " + dish) != std::string::npos; });
        };
        EXPECT_EQ(copies(s.platter), 1);
        EXPECT_EQ(copies(s.side), side_printed ? 1 : 0);
        // Whole: the killed program's copy ends with the cut.
        EXPECT_EQ(pages[0].substr(pages[0].size() - 4), std::string("\x1D\x56\x42\x00", 4));
    }
    EXPECT_EQ(run.program->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace tapfold::test
