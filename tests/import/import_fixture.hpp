#pragma once
// The real server with the Owner signed in and the wall clock stopped at noon UTC on
// 2026-11-10 (so tonight is that business day), and short ways to send CSV files to the import.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/db_test_util.hpp"
#include "menu/menu_fixture.hpp"
#include "support/fake_clock.hpp"

namespace tapfold::test {

using CsvFiles = std::vector<std::pair<std::string, std::string>>;

class ImportTest : public MenuFloorTest {
protected:
    // 2026-11-10T12:00:00Z.
    static clock::WallTime noon() {
        using namespace std::chrono;
        return sys_days{year{2026} / 11 / 10} + hours{12};
    }

    ClientResponse import(const CsvFiles& files, const std::string& cookie = {}) {
        Json list = Json::array();
        for (const auto& [name, text] : files) list.push_back({{"name", name}, {"text", text}});
        return send("POST", "/api/import/csv", Json{{"files", list}}.dump(), cookie.empty() ? admin : cookie);
    }
    // The summary lines of an import that must go through.
    std::vector<std::string> imported(const CsvFiles& files) {
        const auto res = import(files);
        EXPECT_EQ(res.status, 200) << res.body;
        std::vector<std::string> out;
        if (res.status != 200) return out;
        const auto body = res.json();
        for (const auto& l : body["done"]) out.push_back(l);
        return out;
    }

    // The refusal of a file of a header line and one data row (line 2).
    std::string refusal(const std::string& name, const std::string& header, const std::string& row) {
        return refusal_text(import({{name, header + "\n" + row + "\n"}}));
    }

    // Each row of a query as "a|b|c" (NULL shows as NULL).
    std::vector<std::string> lines(const std::string& query) { return column(*look, query); }
    std::string one(const std::string& query) {
        const auto l = lines(query);
        return l.empty() ? "no row" : l.front();
    }

    FakeWallClock wall{noon()};
    std::unique_ptr<db::Connection> look = server.db.conn();
};

}  // namespace tapfold::test
