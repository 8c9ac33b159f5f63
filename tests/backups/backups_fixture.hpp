#pragma once
// The backup routes against a real server, signed in as the Owner, with helpers to look at
// the files they leave.
#include <filesystem>
#include <memory>
#include <string>

#include "auth/auth_fixture.hpp"
#include "db/connection.hpp"

namespace tapfold::test {

// The whole file's bytes.
std::string file_bytes(const std::filesystem::path& p);
// Whether a file starts with the header of an unencrypted database.
bool is_plain_database(const std::filesystem::path& p);
// Adds a bill straight into a database.
void add_order(db::Connection& c, std::int64_t order_no, const std::string& business_day);
// A file of the given bytes, last modified at the given time.
void put_file(const std::filesystem::path& p, std::chrono::system_clock::time_point modified, const std::string& bytes = "x");
// The names of a folder's files, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);
// Opens a copy with a passphrase alone, under the engine's default cipher settings, read-only.
std::unique_ptr<db::Connection> open_with_password(const std::filesystem::path& p, const std::string& password);

// Opens a local backup read-only with this PC's key, as the program keys its own database.
std::unique_ptr<db::Connection> open_backup(const std::filesystem::path& p, const std::string& key);

class BackupsTest : public AuthTest {
protected:
    void SetUp() override { cookie = owner().cookie; }
    std::filesystem::path data() const { return server.db.dir.path(); }
    std::filesystem::path backups() const { return data() / "backups"; }
    ClientResponse get_path(const std::string& path) { return get(path, cookie); }
    ClientResponse send_json(const std::string& method, const std::string& path, const nlohmann::json& body) {
        return send(method, path, body.dump(), cookie);
    }
    // The Owner's test connection to the live database.
    std::int64_t orders() { return count("SELECT count(*) FROM orders"); }

    std::string cookie;
};

}  // namespace tapfold::test
