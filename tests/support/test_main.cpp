// The entry of every test program: cheap key derivation for the databases the tests make in
// this process and cheap PIN hashes, then the tests.
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "support/pin_hash_cost.hpp"

namespace {

// ctest runs each folder of tests as shards of their own: TAPFOLD_TEST_FOLDER names the folder
// (its path, ending in a slash), and only the tests written in its files run. A filter given on
// the command line is kept as it is.
void keep_only_folder(std::string_view folder) {
    std::string filter;
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const auto& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const auto& test = *suite.GetTestInfo(t);
            if (std::string_view(test.file()).starts_with(folder))
                filter += std::string(suite.name()) + "." + test.name() + ":";
        }
    }
    // A folder without tests runs none, rather than every test.
    GTEST_FLAG_SET(filter, filter.empty() ? "-*" : filter);
}

}  // namespace

int main(int argc, char** argv) {
    // The real program derives each connection's page key through many thousand rounds; tests
    // open hundreds of connections and test the engine's key check, not its slowness.
    tapfold::db::set_key_derivation_rounds_for_tests(2);
    tapfold::test::use_test_pin_hash_cost();
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* folder = std::getenv("TAPFOLD_TEST_FOLDER");
        folder && *folder && GTEST_FLAG_GET(filter) == "*")
        keep_only_folder(folder);
    return RUN_ALL_TESTS();
}
