// Station printing in the real program across a hard kill: tickets that were waiting for a
// resting printer are neither lost nor printed twice.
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
    // The Kitchen's tickets on its station list, by ticket number.
    static std::map<std::int64_t, Json> kitchen_list(const ProgramRun& run, const std::string& cookie) {
        const auto res = http_get(run.url("/api/tickets?station=1"), {cookie});
        EXPECT_EQ(res.status, 200) << res.body;
        std::map<std::int64_t, Json> out;
        if (res.status == 200)
            for (const auto& t : res.json()) out[t["ticketNo"]] = t;
        return out;
    }
    static bool settled(const Json& t) { return !t["printedAt"].is_null() || !t["printError"].get<std::string>().empty(); }
};

// The Kitchen printer is off: the first round fails and the printer rests; two more rounds wait
// for it; the program is killed hard; the printer comes back and the program starts again.
// Each waiting ticket then either prints once or carries words saying it was never sent, on the
// station list and on its bill line; none is left looking like an ordinary ticket.
TEST_F(ProgramPrintingTest, TicketsWaitingForTheirPrinterEachPrintOnceOrAreMarkedAfterAHardKill) {
    const auto address = refusing_printer_address();
    std::int64_t bill = 0;
    {
        auto run = start_program(data());
        const auto cookie = run.sign_in_owner();
        ASSERT_FALSE(cookie.empty());
        {
            auto c = live();
            ASSERT_TRUE(c->execute("UPDATE stations SET printer = ?1 WHERE id = 1", address));
            ASSERT_TRUE(c->exec("INSERT INTO menu_categories (name, station_id) VALUES ('Food', 1)"));
            for (const char* dish : {"Dish 1", "Dish 2", "Dish 3"})
                ASSERT_TRUE(c->execute("INSERT INTO menu_items (category_id, name, price) "
                                       "VALUES ((SELECT id FROM menu_categories WHERE name = 'Food'), ?1, 1000)",
                                       dish));
        }
        auto opened = http_json("POST", run.url("/api/orders"), R"({"kind":"COUNTER"})", {cookie});
        ASSERT_EQ(opened.status, 200) << opened.body;
        bill = opened.json()["id"];
        const auto send_round = [&](int dish) {
            const Json body{{"items", Json::array({{{"menuItemId", dish}, {"quantity", 1}}})}};
            const auto res = http_json("POST", run.url("/api/orders/" + std::to_string(bill) + "/items"), body.dump(), {cookie});
            ASSERT_EQ(res.status, 200) << res.body;
        };
        send_round(1);
        ASSERT_TRUE(eventually([&] { return !kitchen_list(run, cookie)[1].value("printError", std::string()).empty(); }));
        send_round(2);
        send_round(3);
        EXPECT_EQ(kitchen_list(run, cookie).size(), 3u);
        EXPECT_EQ(run.program->stop(SIGKILL), 128 + SIGKILL);
    }

    FakePrinter printer(FakePrinter::Behaviour::record, address_port(address));
    auto run = start_program(data());
    const auto cookie = run.sign_in_owner();
    ASSERT_FALSE(cookie.empty());
    std::map<std::int64_t, Json> list;
    ASSERT_TRUE(eventually([&] {
        list = kitchen_list(run, cookie);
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
    EXPECT_EQ(run.program->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace tapfold::test
