// Statements moved over one another go back to the connection's cache or are finalized once.
#include <gtest/gtest.h>

#include "db_test_util.hpp"

namespace tapfold::test {
namespace {

TEST(Connection, MovingCachedStatementsOverEachOther) {
    RawDb raw(1);
    auto c = raw.conn();
    const std::string long_a = "SELECT 1 AS a_long_enough_name_to_leave_the_small_string_buffer";
    const std::string long_b = "SELECT 2 AS another_long_enough_name_to_leave_the_small_buffer";
    for (int round = 0; round < 3; ++round) {
        auto a = c->prepare_cached(long_a);
        auto b = c->prepare_cached(long_b);
        auto plain = c->prepare("SELECT 3");
        ASSERT_TRUE(a && b && plain);
        *a = std::move(*b);  // a's statement goes back to the cache; a now runs b's
        ASSERT_TRUE(a->step().value_or(false));
        EXPECT_EQ(a->int64(0), 2);
        *a = std::move(*plain);  // b's statement goes back to the cache
        ASSERT_TRUE(a->step().value_or(false));
        EXPECT_EQ(a->int64(0), 3);
        *a = std::move(*a);  // self-move leaves it usable
    }
    auto again = c->prepare_cached(long_a);
    ASSERT_TRUE(again && again->step().value_or(false));
    EXPECT_EQ(again->int64(0), 1);
}

}  // namespace
}  // namespace tapfold::test
