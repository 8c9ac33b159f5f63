// The real program on a data folder whose disk fills up: the refusals say so, nothing it
// answered before is lost, and a refused backup or restore leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "error.hpp"
#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;

TEST(FullDisk, TheRefusalNamesTheDiskAndEveryAnsweredWriteOutlivesAHardKill) {
    TempDir dir;
    const fs::path disk = dir.path();
    const bool ran = run_on_small_disk(disk, "48m", [&] {
        const fs::path data = disk / "data";
        std::vector<std::string> answered;
        auto add_category = [&](const ProgramRun& run, const std::string& cookie, const std::string& name) {
            const auto res = http_json("POST", run.url("/api/menu/categories"), nlohmann::json({{"name", name}}).dump(), {cookie});
            if (res.status == 201) answered.push_back(name);
            return res;
        };
        {
            auto run = start_program(data);
            const auto cookie = run.sign_in_owner();
            ASSERT_FALSE(cookie.empty());
            ASSERT_EQ(add_category(run, cookie, "Before").status, 201);

            fill_to_the_brim(disk / "filler");
            ClientResponse refused;
            for (int i = 0; i < 2000 && refused.status != 500; ++i) {
                refused = add_category(run, cookie, "Full " + std::to_string(i));
                ASSERT_TRUE(refused.status == 201 || refused.status == 500) << refused.status << " " << refused.body;
            }
            ASSERT_EQ(refused.status, 500) << "the disk never filled";
            EXPECT_EQ(error_of(refused), kDiskFullText);
            // Nobody can sign in while it is full, and the answer says why.
            const auto sign_in = http_json("POST", run.url("/auth/login"),
                                           R"({"userId":1,"pin":")" + std::string(TAPFOLD_TEST_OWNER_PIN) + "\"}");
            EXPECT_EQ(sign_in.status, 500);
            EXPECT_EQ(error_of(sign_in), kDiskFullText);

            fs::remove(disk / "filler");
            ASSERT_EQ(add_category(run, cookie, "After").status, 201);
            EXPECT_EQ(run.program->stop(SIGKILL), 128 + SIGKILL);
        }
        auto run = start_program(data);
        const auto cookie = run.sign_in_owner();
        ASSERT_FALSE(cookie.empty());
        const auto menu = http_get(run.url("/api/menu"), {cookie});
        ASSERT_EQ(menu.status, 200) << menu.body;
        const auto categories = menu.json()["categories"];
        std::vector<std::string> stored;
        for (const auto& c : categories) stored.push_back(c["name"]);
        for (const auto& name : answered) EXPECT_NE(std::ranges::find(stored, name), stored.end()) << name;
        EXPECT_EQ(run.program->stop(SIGTERM), 0);
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow mount namespaces";
}

// Every name in a folder and the folders below it.
std::set<std::string> names_below(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.insert(fs::relative(e.path(), folder).string());
    return out;
}

// A backup, a cloud copy and staging a restore, each refused for want of room, say that the
// disk is full (the staging is a copy of the whole file, refused part-way) and leave no part
// of their work on the disk. Once room is made the same restore is staged.
TEST(FullDisk, ABackupACopyOrARestoreOnAFullDiskSaysSoAndLeavesNothing) {
    TempDir dir;
    const fs::path disk = dir.path();
    const bool ran = run_on_small_disk(disk, "48m", [&] {
        const fs::path data = disk / "data";
        const fs::path cloud = disk / "cloud";
        auto run = start_program(data);
        const auto cookie = run.sign_in_owner();
        ASSERT_FALSE(cookie.empty());
        const std::string password = "a long backup password";
        const auto set = http_json("PUT", run.url("/api/backups/cloud"),
                                   nlohmann::json({{"folder", cloud.string()}, {"password", password}}).dump(), {cookie});
        ASSERT_EQ(set.status, 200) << set.body;
        const auto copied = http_json("POST", run.url("/api/backups/cloud/copy"), "", {cookie});
        ASSERT_EQ(copied.status, 200) << copied.body;
        const auto files = copied.json()["files"];
        ASSERT_EQ(files.size(), 1u) << copied.body;
        const std::string copy = files[0]["name"];
        const auto restore_body = nlohmann::json({{"folder", cloud.string()}, {"name", copy}, {"password", password}}).dump();

        fill_to_the_brim(disk / "filler");
        const auto data_before = names_below(data);
        const auto cloud_before = names_below(cloud);
        struct Case {
            const char* name;
            const char* method;
            const char* path;
            std::string body;
        };
        const Case cases[] = {
            {"a backup", "POST", "/api/backups", ""},
            {"a cloud copy", "POST", "/api/backups/cloud/copy", ""},
            {"a restore", "POST", "/api/backups/restore", restore_body},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto res = http_json(c.method, run.url(c.path), c.body, {cookie});
            EXPECT_EQ(res.status, 500) << res.body;
            EXPECT_EQ(error_of(res), kDiskFullText) << res.body;
            EXPECT_EQ(names_below(data), data_before);
            EXPECT_EQ(names_below(cloud), cloud_before);
        }
        EXPECT_FALSE(fs::exists(data / "bar.db.restore"));

        fs::remove(disk / "filler");
        const auto staged = http_json("POST", run.url("/api/backups/restore"), restore_body, {cookie});
        EXPECT_EQ(staged.status, 200) << staged.body;
        EXPECT_TRUE(fs::exists(data / "bar.db.restore"));

        // The cloud folder's own disk full, this PC's with room: the answer and the copy's last
        // error, which the backups screen shows, name the cloud folder, not this PC's disk.
        ASSERT_EQ(::mount("tapfold-test-cloud", cloud.c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0);
        fill_to_the_brim(cloud / "filler");
        const auto copy_refused = http_json("POST", run.url("/api/backups/cloud/copy"), "", {cookie});
        const std::string folder_full =
            "the backup folder " + cloud.string() + " is full: free some space on its drive and try again";
        EXPECT_EQ(copy_refused.status, 500) << copy_refused.body;
        EXPECT_EQ(error_of(copy_refused), folder_full);
        const auto cloud_status = http_get(run.url("/api/backups/cloud"), {cookie});
        ASSERT_EQ(cloud_status.status, 200) << cloud_status.body;
        EXPECT_EQ(cloud_status.json()["lastError"], folder_full);
        EXPECT_EQ(names_below(cloud), std::set<std::string>{"filler"});
        EXPECT_EQ(run.program->stop(SIGTERM), 0);
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow mount namespaces";
}

}  // namespace
}  // namespace tapfold::test
