// The entry of every test program: cheap key derivation for the databases the tests make in
// this process and cheap PIN hashes, then the tests.
#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "support/pin_hash_cost.hpp"

int main(int argc, char** argv) {
    // The real program derives each connection's page key through many thousand rounds; tests
    // open hundreds of connections and test the engine's key check, not its slowness.
    tapfold::db::set_key_derivation_rounds_for_tests(2);
    tapfold::test::use_test_pin_hash_cost();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
