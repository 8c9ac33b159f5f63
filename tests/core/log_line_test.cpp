/*
 * Checks that lines printed by one thread and lines logged by others reach standard output whole
 * when they are written at once. Standard output is pointed at a temporary file while the threads
 * run against each other. Once it is restored, the file is read back and its lines are counted as
 * printed, logged or mixed.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log.hpp"
#include "support/temp_dir.hpp"

namespace tapfold {
namespace {

// Standard output goes to a file while it lives.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::filesystem::path& file) {
        // Text buffered before the switch would otherwise land in the file.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        std::FILE* f = std::fopen(file.c_str(), "w");
        ::dup2(::fileno(f), STDOUT_FILENO);
        // Descriptor 1 keeps the file open after this.
        std::fclose(f);
    }
    ~StdoutToFile() {
        // Buffered lines must go out while descriptor 1 is still the file, or the counts come up
        // short.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

// The program's start line is read by whatever started it; another thread logs at that moment.
TEST(LogLine, APrintedLineIsNeverSplitByALineLoggedAtTheSameMoment) {
    test::TempDir dir;
    const auto file = dir / "stdout.txt";
    const std::string line = "Tapfold \u2014 port 40123";
    constexpr int kTimes = 20'000;
    constexpr int kLoggers = 3;
    {
        StdoutToFile redirect(file);
        std::atomic<bool> go = false;
        // Declared after the redirect and the flag, so these threads are joined before either is
        // destroyed and the file is complete when it is read.
        std::vector<std::jthread> loggers;
        for (int n = 0; n < kLoggers; ++n)
            loggers.emplace_back([&] {
                auto log = log::get("tapfold_lib::test");
                while (!go) std::this_thread::yield();
                for (int i = 0; i < kTimes; ++i) log->info("a line beside the start line {}", i);
            });
        go = true;
        for (int i = 0; i < kTimes; ++i) log::print_line(line);
    }
    std::ifstream in(file);
    int whole = 0, logged = 0, mixed = 0;
    std::string first_mixed;
    for (std::string read; std::getline(in, read);) {
        const bool has_line = read.find(line) != std::string::npos;
        const bool has_logged = read.find("a line beside the start line") != std::string::npos;
        if (read == line) ++whole;
        else if (has_logged && !has_line) ++logged;
        else if (mixed++ == 0) first_mixed = read;
    }
    EXPECT_EQ(mixed, 0) << "the first: " << first_mixed;
    EXPECT_EQ(whole, kTimes);
    EXPECT_EQ(logged, kTimes * kLoggers);
}

}  // namespace
}  // namespace tapfold
