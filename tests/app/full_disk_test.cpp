// The real program on a data folder whose disk fills up: the refusals say so, and nothing it
// answered before is lost.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"
#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;

// Runs `fn` on a thread of its own mount namespace, where a tmpfs of `size` sits on `at`; the
// programs it starts see that disk too. The mount goes when the namespace does, with the thread
// and its programs. False when this machine doesn't let the test make one (fn doesn't run).
bool run_on_small_disk(const fs::path& at, const std::string& size, const std::function<void()>& fn) {
    bool made = false;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNS) != 0) return;
        // Nothing mounted here reaches the machine's own namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        if (::mount("tapfold-test", at.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) != 0) return;
        made = true;
        fn();
    });
    t.join();
    return made;
}

// Writes a file until the disk takes not one byte more.
void fill_to_the_brim(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string chunk(1 << 20, 'x');
    for (std::size_t size = chunk.size(); size > 0; size /= 4)
        while (std::fwrite(chunk.data(), 1, size, f) == size) {
        }
    EXPECT_EQ(errno, ENOSPC);
    std::fclose(f);
}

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

}  // namespace
}  // namespace tapfold::test
