/*
 * Helpers that the backup tests use to prepare files and databases and to look at what a backup
 * leaves behind. Database failures are thrown as exceptions, which end the running test.
 */
#include "backups/backups_fixture.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db/pool.hpp"

namespace tapfold::test {
namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, not an error.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The header's sixteenth byte is a null, so the length is given explicitly; without it the string
// would stop at 15.
bool is_plain_database(const fs::path& p) { return file_bytes(p).substr(0, 16) == std::string("SQLite format 3\0", 16); }

void add_order(db::Connection& c, std::int64_t order_no, const std::string& business_day) {
    auto r = c.execute("INSERT INTO orders (order_no, kind, business_day) VALUES (?1, 'COUNTER', ?2)", order_no, business_day);
    if (!r) throw std::runtime_error(r.error().debug());
}

void put_file(const fs::path& p, std::chrono::system_clock::time_point modified, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes here, before the time is set; a later flush would overwrite that
    // time.
    std::ofstream(p, std::ios::binary) << bytes;
    fs::last_write_time(p, std::chrono::file_clock::from_sys(modified));
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    // With an error code, a missing folder gives an empty list instead of throwing.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::unique_ptr<db::Connection> open_with_password(const fs::path& p, const std::string& password) {
    auto c = db::open_with_key(p.string(), password, true);
    if (!c) throw std::runtime_error(c.error().debug());
    return std::move(*c);
}

}  // namespace tapfold::test

namespace tapfold::test {

std::unique_ptr<db::Connection> open_backup(const std::filesystem::path& p, const std::string& key) {
    auto c = open_with_password(p, key);
    // This step is what separates a local backup from a cloud copy, which opens without it.
    if (auto r = db::use_local_cipher_settings(*c, "main"); !r) throw std::runtime_error(r.error().debug());
    return c;
}

}  // namespace tapfold::test
