// The cell readers: numbers, yes/no words, header names, kinds from names and the moment of an
// imported bill line, as tables of cases; then the same readers seen through the import.
#include <cstdlib>
#include <ctime>

#include "import/import_cells.hpp"
#include "import/import_files.hpp"
#include "import_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using namespace tapfold::server::api;

namespace {

// Gives the cell a file and line for refusals to quote, and leaves decimal_comma out, so the cases
// read numbers as in a ',' file.
ImportRow row_of(std::map<std::string, std::string, std::less<>> cells) { return {"venue.csv", 7, std::move(cells)}; }

// The refusal's message, or the value as text.
template <class T>
std::string shown(const Result<std::optional<T>>& r) {
    // Keeps a refused cell, an empty one ("none") and a value apart. The error is tested first
    // because r may be dereferenced only when it holds a result.
    if (!r) return r.error().text;
    if (!*r) return "none";
    if constexpr (std::is_same_v<T, bool>) return **r ? "yes" : "no";
    else return amount_text(**r);
}

TEST(ImportCells, Numbers) {
    // Commas, spaces and letters are dropped, so "1,5" is 15 and "1e3" is 13, not a thousand. A
    // sign may stand only in front, a second point is refused, a digit must be left, and
    // 1000000000000 is too large where 999999999999 still passes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Le 1,500.50", "1500.5"}, {"1,5", "15"}, {"+7", "7"}, {"1e3", "13"}, {".5", "0.5"}, {"5.", "5"},
        {"-2.25", "-2.25"}, {"999999999999", "999999999999"}, {"", "none"},
        {"-", "venue.csv line 7: cost price \"-\" isn't a number"},
        {"free", "venue.csv line 7: cost price \"free\" isn't a number"},
        {"1-2", "venue.csv line 7: cost price \"1-2\" isn't a number"},
        {"--1", "venue.csv line 7: cost price \"--1\" isn't a number"},
        {"1.2.3", "venue.csv line 7: cost price \"1.2.3\" isn't a number"},
        {"1000000000000", "venue.csv line 7: cost price \"1000000000000\" isn't a number"},
    };
    for (const auto& [cell, want] : cases) {
        EXPECT_EQ(shown(parse_number(row_of({{"cost_price", cell}}), {"cost_price", "cost"})), want) << cell;
    }
}

// The same cells in a file separated by ',' and in one separated by ';', whose numbers are
// written with a decimal comma.
TEST(ImportCells, NumbersWithADecimalCommaInSemicolonFiles) {
    struct Case {
        std::string cell, in_comma_file, in_semicolon_file;
    };
    const std::string refused = "refused";
    // With a decimal comma, points and spaces group thousands: "1.250,50" is 1250.5, whereas a ','
    // file drops the comma and reads 1.2505. Groups need three digits, one kind of separator and
    // no leading 0, so "1.25,5", "1.250 000,5" and "0.250,5" are refused.
    const std::vector<Case> cases = {
        {"3,50", "350", "3.5"},
        {"1,5", "15", "1.5"},
        {"1.250,50", "1.2505", "1250.5"},
        {"1 250,50", "125050", "1250.5"},
        {"Le 1\u00a0250,50", "125050", "1250.5"},  // a no-break space groups too
        {"1.250.000", refused, "1250000"},
        {"1 250", "1250", "1250"},
        {"-0,75", "-75", "-0.75"},
        {",5", "5", "0.5"},
        {"5,", "5", "5"},
        {"+7", "7", "7"},
        {"42", "42", "42"},
        {"999.999.999.999,99", refused, "999999999999.99"},
        {"1.000.000.000.000", refused, refused},
        // What a decimal comma can't read one way only stays refused.
        {"1.250", "1.25", refused},  // a thousand and a quarter, or one and a quarter
        {"12.50", "12.5", refused},
        {"1,250.50", "1250.5", refused},
        {"1,2,3", "123", refused},
        {"1.25,5", "1.255", refused},
        {"1.250 000,5", "1.2500005", refused},
        {"0.250,5", "0.2505", refused},
        {"3,5 0", "350", refused},
        {"-", refused, refused},
        {"free", refused, refused},
    };
    for (const auto& c : cases) {
        for (const bool decimal_comma : {false, true}) {
            // Sets the flag by hand, so the number reader is tested apart from the file reader
            // that otherwise sets it.
            ImportRow row{"stock.csv", 4, {{"cost", c.cell}}, decimal_comma};
            const auto read = parse_number(row, {"cost"});
            const auto want = decimal_comma ? c.in_semicolon_file : c.in_comma_file;
            if (want == refused) {
                ASSERT_FALSE(read) << c.cell << (decimal_comma ? " in a ; file" : " in a , file");
                EXPECT_EQ(read.error().text, "stock.csv line 4: cost \"" + c.cell + "\" isn't a number");
            } else {
                ASSERT_TRUE(read && *read) << c.cell << (decimal_comma ? " in a ; file" : " in a , file");
                EXPECT_DOUBLE_EQ(**read, std::stod(want)) << c.cell << (decimal_comma ? " in a ; file" : " in a , file");
            }
        }
    }
}

TEST(ImportCells, YesNoWordsAndAliases) {
    // Case doesn't matter, and a refusal quotes the word in lower case. An empty cell is no answer
    // rather than a no, so a caller can tell the two apart.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Yes", "yes"}, {"TRUE", "yes"}, {"On", "yes"}, {"1", "yes"}, {"y", "yes"}, {"N", "no"}, {"off", "no"},
        {"0", "no"},    {"FALSE", "no"}, {"", "none"},
        {"Maybe", "venue.csv line 7: on menu should be yes or no, not \"maybe\""},
    };
    for (const auto& [cell, want] : cases) {
        EXPECT_EQ(shown(parse_yes_no(row_of({{"on_menu", cell}}), {"on_menu", "active"})), want) << cell;
    }
    // An empty first alias gives way to the next one.
    const auto row = row_of({{"on_menu", ""}, {"active", "no"}, {"item", "Tea"}});
    EXPECT_EQ(shown(parse_yes_no(row, {"on_menu", "active"})), "no");
    EXPECT_EQ(csv_column(row, {"on_menu", "active"}), "no");
    EXPECT_EQ(csv_column(row, {"missing"}), "");
    EXPECT_EQ(required_text(row, {"made_at", "station"}).error().text, "venue.csv line 7: made at is empty");
}

TEST(ImportCells, HeaderNames) {
    // A run of spaces, tabs, dashes or brackets becomes one underscore, with none left at either
    // end. Lower-casing reaches past ASCII: Ÿ is U+0178 and ÿ is U+00FF, so adding a fixed 32
    // wouldn't do.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Opening Stock (units)", "opening_stock_units"}, {"  Cost-Price ", "cost_price"},
        {"Price\tUSD", "price_usd"},                      {"ON  MENU", "on_menu"},
        {"Bigger unit (holds)", "bigger_unit_holds"},     {"Ÿ CAFÉ", "ÿ_café"},
        {"(x)", "x"},
    };
    for (const auto& [header, want] : cases) EXPECT_EQ(normalise_header(header), want) << header;
}

TEST(ImportCells, KindsFromNames) {
    // Where a name holds two kinds, recipes win over menu and menu over sales. Parts of words
    // match ("vegetables" holds "tables"), case is ignored and folders are left out, so
    // "menu/notes.csv" has no kind.
    const std::vector<std::pair<std::string, std::optional<ImportKind>>> files = {
        {"opening-stock.csv", ImportKind::OpeningStock}, {"menu-recipes.csv", ImportKind::Recipes},
        {"sales-menu.csv", ImportKind::Menu},            {"vegetables.csv", ImportKind::Tables},
        {"C:\\Exports\\Staff.CSV", ImportKind::Staff},   {"exports/staff.csv", ImportKind::Staff},
        {"menu/notes.csv", std::nullopt},                {"Venue Settings.csv", ImportKind::Venue},
        {"Modifiers.csv", ImportKind::Options},          {"floor.csv", ImportKind::Tables},
        {"on_hand.csv", ImportKind::OpeningStock},       {"past sales.csv", ImportKind::Sales},
    };
    for (const auto& [name, kind] : files) EXPECT_EQ(import_kind_from_file_name(name), kind) << name;

    constexpr std::array<std::string_view, 3> stations{"KITCHEN", "BAR", "GRILL"};
    // The order of the list decides, not the order in the name: KITCHEN comes first in the list,
    // so it wins over the Bar in front. With no match the answer is OTHER.
    EXPECT_EQ(kind_in_name("Bar Kitchen", stations), "KITCHEN");
    EXPECT_EQ(kind_in_name("grill house", stations), "GRILL");
    EXPECT_EQ(kind_in_name("Bar & Grill", stations), "BAR");
    EXPECT_EQ(kind_in_name("Pastry", stations), "OTHER");
}

// Pins the PC's time zone while it lives, then goes back to UTC.
struct PinnedZone {
    // tzset makes the C library take up the new TZ, so it has to follow setenv. Both act on the
    // whole process, so zones can't be nested or used from parallel threads.
    explicit PinnedZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // Also runs when a failed assertion leaves the scope early, so a zone can't leak into later
    // tests.
    ~PinnedZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST(ImportCells, MomentsOfBillLines) {
    using namespace std::chrono;
    const CutOff six{6, 0};
    const Day day{year{2024} / 11 / 8};
    {
        PinnedZone zone("Africa/Lagos");  // UTC+1 all year
        // 23:30 at UTC+1 is 22:30 UTC. The next case, 02:15, is before the 06:00 cut-off, so it
        // falls on the calendar date after the business day: 9 November, 01:15 UTC.
        EXPECT_EQ(import_timestamp(day, hours{23} + minutes{30}, six), "2024-11-08T22:30:00.000Z");
        EXPECT_EQ(import_timestamp(day, hours{2} + minutes{15}, six), "2024-11-09T01:15:00.000Z");
        // The cut-off itself still belongs to the business day's own date; one minute earlier
        // lands on the next.
        EXPECT_EQ(import_timestamp(day, hours{6}, six), "2024-11-08T05:00:00.000Z");
        EXPECT_EQ(import_timestamp(day, hours{5} + minutes{59}, six), "2024-11-09T04:59:00.000Z");
        // With a midnight cut-off every time is on the business day's own date.
        EXPECT_EQ(import_timestamp(day, minutes{30}, CutOff{}), "2024-11-07T23:30:00.000Z");
    }
    {
        // Both clock changes fall on the date after the business day given, as 01:30 is before the
        // cut-off. In October the first 01:30 is at UTC+1, hence 00:30 UTC; the second would be
        // 01:30 UTC.
        PinnedZone zone("Europe/London");
        // 01:30 happened twice on 2024-10-27: the earlier, still in summer time.
        EXPECT_EQ(import_timestamp(Day{year{2024} / 10 / 26}, hours{1} + minutes{30}, six), "2024-10-27T00:30:00.000Z");
        // 01:30 never happened on 2024-03-31: read as UTC.
        EXPECT_EQ(import_timestamp(Day{year{2024} / 3 / 30}, hours{1} + minutes{30}, six), "2024-03-31T01:30:00.000Z");
        EXPECT_EQ(import_timestamp(Day{year{2024} / 7 / 1}, hours{21}, six), "2024-07-01T20:00:00.000Z");
    }
}

TEST(ImportFiles, SeparatorsQuotesAndLines) {
    struct Case {
        std::string text;
        std::vector<std::string> rows;  // "line: key=value ..." per data row
    };
    auto show = [](const std::vector<ImportRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) {
            std::string s = std::to_string(r.line) + ":";
            for (const auto& [k, v] : r.cells) s += " " + k + "=" + v;
            out.push_back(s);
        }
        return out;
    };
    const std::vector<Case> cases = {
        {"a;b;c,d\n1;2;3,4\n", {"2: a=1 b=2 c,d=3,4"}},
        {"a;b,c\n1;2,3\n", {"2: a;b=1;2 c=3"}},
        {"\na;b\n1;2\n", {"3: a;b=1;2"}},
        // CR, LF and CRLF all end a line, and the first line decides the separator.
        {"a,b\r1,2\r", {"2: a=1 b=2"}},
        {"a,b\r\n1,2\r\n\r\n3,4", {"2: a=1 b=2", "4: a=3 b=4"}},
        {"a;b\r1,2,3\r\r4;5\r", {"2: a=1,2,3", "4: a=4 b=5"}},
        {"a,b\r\"x\ry\",2\r3,4\n5,6\r\n", {"2: a=x\ry b=2", "4: a=3 b=4", "5: a=5 b=6"}},
        {"a,b,a\n1,2,\n", {"2: a= b=2"}},
        {"a,b\n1\n1,2,3\n", {"2: a=1", "3: a=1 b=2"}},
        {"a,b\n x \"y\" z , \" q \" tail\n", {"2: a=x \"y\" z b=q  tail"}},
        {"a,b\n\"open,\nstill open", {"2: a=open,\nstill open"}},
    };
    for (const auto& c : cases) {
        auto rows = read_import_file("f.csv", c.text);
        ASSERT_TRUE(rows) << rows.error().text;
        EXPECT_EQ(show(*rows), c.rows) << c.text;
    }
    // Only the rows of a ';' file read numbers with a decimal comma.
    EXPECT_TRUE(read_import_file("f.csv", "a;b\n1;2\n")->front().decimal_comma);
    EXPECT_FALSE(read_import_file("f.csv", "a,b\n1,2\n")->front().decimal_comma);
}

// The same readers through the import: the options' prices, the venue's yes/no settings and
// headers written as people write them.
TEST_F(ImportTest, CellsReadThroughTheImport) {
    // The Le price is quoted in the file because of its comma. An empty price is stored as 0 and
    // 2.125 as 2.13, so the import fills in what the reader leaves as none and rounds to two
    // places.
    EXPECT_EQ(imported({{"options.csv",
                         "Option,Extra Price\nNo ice,\nDouble,\"Le 1,500.50\"\nLarge,2.125\nHalf,-1\nPlus,+7\n"}}),
              std::vector<std::string>{"Options: 5"});
    EXPECT_EQ(lines("SELECT name, price_delta FROM modifiers ORDER BY id"),
              (std::vector<std::string>{"No ice|0.0", "Double|1500.5", "Large|2.13", "Half|-1.0", "Plus|7.0"}));
    EXPECT_EQ(refusal_text(import({{"options.csv", "option,price\nBig,lots\n"}})), "options.csv line 2: extra price \"lots\" isn't a number");

    EXPECT_EQ(imported({{"venue.csv", "Setting,Value\nTax Enabled,On\nDollars,Y\nPrices-Include-Tax,FALSE\n"}}),
              std::vector<std::string>{"Venue details: 3 settings"});
    EXPECT_EQ(one("SELECT tax_enabled, usd_enabled, prices_include_tax FROM app_settings"), "1|1|0");
    EXPECT_EQ(refusal_text(import({{"venue.csv", "setting,value\ntax_enabled,Sometimes\n"}})),
              "venue.csv line 2: value should be yes or no, not \"sometimes\"");

    // Headings as people write them land in the table's own columns: Counted In in base_unit,
    // Reorder-At in reorder_level, Order Up To in par_level.
    EXPECT_EQ(imported({{"stock.csv", "Stock Item,Counted In,Cost (each),Reorder-At,Order Up To\nRum,bottle,Le 80,2,6\n"}}),
              std::vector<std::string>{"Stock items: 1"});
    EXPECT_EQ(one("SELECT name, base_unit, cost, reorder_level, par_level FROM stock_items"), "Rum|bottle|80.0|2.0|6.0");
}

}  // namespace
