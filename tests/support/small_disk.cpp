/*
 * Gives a function a tmpfs of limited size to run on, and fills such a disk so that tests can see
 * what happens when space runs out.
 */
#include "support/small_disk.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace tapfold::test {

bool run_on_small_disk(const std::filesystem::path& at, const std::string& size, const std::function<void()>& fn) {
    bool made = false;
    std::thread t([&] {
        // unshare changes the calling thread alone, which is why this runs on a thread of its own.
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

void fill_to_the_brim(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Without a buffer, a full disk shows up in fwrite itself and not later in fclose.
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string chunk(1 << 20, 'x');
    // The pieces shrink from 1048576 bytes to 262144 and on down to 4 and 1, so the last gaps are
    // filled too.
    for (std::size_t size = chunk.size(); size > 0; size /= 4)
        while (std::fwrite(chunk.data(), 1, size, f) == size) {
        }
    EXPECT_EQ(errno, ENOSPC);
    std::fclose(f);
}

}  // namespace tapfold::test
