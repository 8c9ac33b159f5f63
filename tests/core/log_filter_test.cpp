/*
 * Runs directive strings through the log set-up and checks the level a target then gets, each case
 * replacing the process-wide filter left by the one before.
 */
#include <gtest/gtest.h>

#include "log.hpp"

namespace tapfold {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, DirectivesAndTheAlwaysAddedApplicationInfo) {
    struct Case {
        const char* directives;
        const char* target;
        level_enum level;
    };
    // A bare "debug" lowers hyper to debug but leaves tapfold_lib::db at info, while
    // "tapfold_lib::db=debug" changes that target and leaves tapfold_lib::server at info.
    const std::vector<Case> cases = {
        {"", "tapfold_lib::server", level_enum::info},
        {"", "tapfold_lib", level_enum::info},
        {"", "hyper", level_enum::err},
        {"", "tapfold_libx", level_enum::err},
        {"debug", "hyper", level_enum::debug},
        {"debug", "tapfold_lib::db", level_enum::info},
        {"tapfold_lib::db=debug", "tapfold_lib::db", level_enum::debug},
        {"tapfold_lib::db=debug", "tapfold_lib::server", level_enum::info},
        {"not a directive,=x,foo=loud", "foo", level_enum::err},
        {"warn,trace_layer=debug", "trace_layer", level_enum::debug},
        {"warn,trace_layer=debug", "other", level_enum::warn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directives) + " / " + c.target);
        log::init_with_directives(c.directives);
        EXPECT_EQ(log::level_for(c.target), c.level);
    }
    // The filter outlives this test, so tests that follow in the same process start from empty
    // directives.
    log::init_with_directives("");
}

}  // namespace
}  // namespace tapfold
