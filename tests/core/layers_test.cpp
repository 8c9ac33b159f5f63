// The source tree against the layout table of docs/architecture.md: every folder of src/ has
// its place, and includes only point down (base, db, core, areas, the HTTP layer in
// src/server, the program's set-up at the top). An area uses another area, or a header of
// the HTTP layer beyond the run's state and the attachment, only where the table names it.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tapfold::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = TAPFOLD_SOURCE_DIR;
const fs::path kSrc = kRoot / "src";

// The folders of src/ that are layers rather than areas.
const std::set<std::string> kLayers = {"core", "db", "desktop", "server"};

struct AreaRow {
    std::vector<std::string> paths;        // every backticked folder of the row
    std::set<std::string> areas;           // the other areas it uses
    std::set<std::string> server_headers;  // the HTTP layer's headers it may include
};

std::string trim(std::string s) {
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, sep);) out.push_back(trim(part));
    return out;
}

std::string unquote(std::string s) {
    std::erase(s, '`');
    return trim(s);
}

// The layout table's rows by area folder: | Area | `src/x/` | tests | screens | uses |.
std::map<std::string, AreaRow> read_layout_table() {
    std::ifstream in(kRoot / "docs/architecture.md");
    std::map<std::string, AreaRow> rows;
    const std::regex code_cell(R"(^`src/([a-z_]+)/`$)");
    const std::regex path(R"(`([^`]+/)`)");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("|")) continue;
        auto cells = split(line.substr(1), '|');
        std::smatch m;
        if (cells.size() < 5 || !std::regex_match(cells[1], m, code_cell)) continue;
        AreaRow row;
        for (std::sregex_iterator it(line.begin(), line.end(), path), end; it != end; ++it)
            row.paths.push_back((*it)[1]);
        for (const auto& use : split(cells[4], ',')) {
            const auto name = unquote(use);
            if (name.empty() || name == "—") continue;
            if (name.find('/') != std::string::npos) row.server_headers.insert(name);
            else row.areas.insert(name);
        }
        rows[m[1]] = row;
    }
    return rows;
}

struct Include {
    fs::path from;       // the including file, from the repository root
    std::string text;    // as written
    std::string place;   // where it lands: "base", a folder of src/, or "" outside src/
    std::string header;  // the included file, from src/
    bool system = false;
};

// Where a file of the repository sits in src/: "base" for src/ itself, else its folder.
std::string place_of(const fs::path& file_in_src) {
    auto it = file_in_src.begin();
    return std::next(it) == file_in_src.end() ? "base" : it->string();
}

// Every #include of every source under src/, resolved as the compiler does: a quoted name
// next to its file first, then from src/.
std::vector<Include> scan_includes() {
    const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    std::vector<Include> out;
    for (const auto& entry : fs::recursive_directory_iterator(kSrc)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, include_line)) continue;
            Include inc{fs::relative(entry.path(), kRoot), m[2], "", "", m[1] == "<"};
            if (!inc.system) {
                for (const auto& dir : {entry.path().parent_path(), kSrc}) {
                    const auto target = (dir / inc.text).lexically_normal();
                    if (!fs::exists(target)) continue;
                    const auto rel = target.lexically_relative(kSrc);
                    if (!rel.empty() && *rel.begin() != "..") {
                        inc.header = rel.generic_string();
                        inc.place = place_of(rel);
                    }
                    break;
                }
            }
            out.push_back(inc);
        }
    }
    return out;
}

const std::vector<Include>& read_includes() {
    static const std::vector<Include> includes = scan_includes();
    return includes;
}

bool is_app(const fs::path& from) {
    const auto name = from.filename().string();
    return from.parent_path() == "src" && (name.starts_with("app.") || name == "main.cpp");
}

TEST(Layers, EveryFolderOfSrcIsALayerOrAnAreaOfTheTable) {
    const auto rows = read_layout_table();
    ASSERT_FALSE(rows.empty()) << "docs/architecture.md has no layout table";
    for (const auto& entry : fs::directory_iterator(kSrc)) {
        if (!entry.is_directory()) continue;
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(kLayers.contains(name) || rows.contains(name))
            << "src/" << name << "/ is neither a layer nor a row of the layout table";
    }
    for (const auto& [area, row] : rows) {
        EXPECT_FALSE(kLayers.contains(area)) << area << " is a layer, not an area";
        for (const auto& path : row.paths)
            EXPECT_TRUE(fs::is_directory(kRoot / path)) << "the row of " << area << " names " << path
                                                          << ", which is not a folder";
        for (const auto& used : row.areas)
            EXPECT_TRUE(rows.contains(used)) << area << " uses " << used << ", which is no area";
        for (const auto& header : row.server_headers)
            EXPECT_TRUE(header.starts_with("server/") && fs::exists(kSrc / header))
                << area << " names " << header << ", which is no header of the HTTP layer";
    }
}

TEST(Layers, OnlyTheHttpLayerSeesBeastAndAsio) {
    for (const auto& inc : read_includes()) {
        const bool library = inc.system && (inc.text.starts_with("boost/beast") || inc.text.starts_with("boost/asio"));
        const bool in_server = *std::next(inc.from.begin()) == "server";
        if (library && !in_server) ADD_FAILURE() << inc.from.generic_string() << " includes <" << inc.text << ">";
    }
}

TEST(Layers, IncludesPointDownAndAreasUseOnlyWhatTheTableNames) {
    const auto rows = read_layout_table();
    // The order of the layers below the areas: each may include its own and those before it.
    const std::map<std::string, int> below = {{"base", 0}, {"db", 1}, {"core", 2}};
    std::map<std::string, std::set<std::string>> used;  // area -> areas and server headers it includes
    for (const auto& inc : read_includes()) {
        if (inc.system || inc.place.empty() || is_app(inc.from)) continue;
        const auto from = place_of(inc.from.lexically_relative("src"));
        const auto what = inc.from.generic_string() + " includes \"" + inc.text + "\"";
        if (from == "server" || from == "desktop" || from == inc.place) continue;
        if (below.contains(from)) {
            if (!below.contains(inc.place) || below.at(inc.place) > below.at(from))
                ADD_FAILURE() << what << ": " << from << " is below " << inc.place;
            continue;
        }
        // An area.
        if (below.contains(inc.place)) continue;
        if (inc.header == "server/state.hpp") continue;  // what every handler is handed
        if (inc.header == "server/attach.hpp" && inc.from.filename() == "attach.cpp") continue;
        const auto row = rows.find(from);
        if (row == rows.end()) continue;  // reported by the folder check
        if (inc.place == "server") {
            used[from].insert(inc.header);
            if (!row->second.server_headers.contains(inc.header))
                ADD_FAILURE() << what << ": the layout table doesn't name " << inc.header << " for " << from;
        } else {
            used[from].insert(inc.place);
            if (!row->second.areas.contains(inc.place))
                ADD_FAILURE() << what << ": the layout table doesn't say " << from << " uses " << inc.place;
        }
    }
    // And the table names nothing the tree no longer does.
    for (const auto& [area, row] : rows) {
        for (const auto& other : row.areas)
            EXPECT_TRUE(used[area].contains(other)) << area << " no longer uses " << other
                                                    << ": take it out of the layout table";
        for (const auto& header : row.server_headers)
            EXPECT_TRUE(used[area].contains(header)) << area << " no longer includes " << header
                                                     << ": take it out of the layout table";
    }
}

}  // namespace
}  // namespace tapfold::test
