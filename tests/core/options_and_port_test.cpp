/*
 * Checks command-line parsing, the choice of data directory and the way the LAN listener picks its
 * port. The port tests occupy real ports with hold_ports, ask bind_lan_listener to start at the
 * first of them, and close what they hold afterwards. When other programs are in the way, they
 * move to another base or skip.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app.hpp"
#include "server/listener.hpp"

namespace tapfold {
namespace {

TEST(Options, ReadsTheThreeOptions) {
    auto o = parse_options({"--headless", "--data-dir", "/tmp/x", "--port", "9000"});
    ASSERT_TRUE(o.has_value());
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->data_dir->string(), "/tmp/x");
    EXPECT_EQ(o->first_port, 9000);

    auto d = parse_options({});
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->headless);
    EXPECT_FALSE(d->data_dir.has_value());
    EXPECT_EQ(d->first_port, 8150);
}

TEST(Options, RefusesWhatItDoesNotKnow) {
    // The port must be a whole number from 1 to 65535, with nothing after the digits; an empty
    // directory counts as a missing one.
    const std::vector<std::vector<std::string>> bad = {
        {"--port"}, {"--port", "0"}, {"--port", "65536"}, {"--port", "80x"}, {"--data-dir"}, {"--data-dir", ""}, {"-h"},
    };
    for (const auto& args : bad) EXPECT_FALSE(parse_options(args).has_value()) << testing::PrintToString(args);
}

TEST(DataDir, FollowsXdgThenHome) {
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(default_data_dir()->string(), "/srv/data/tapfold");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/bar", 1);
    EXPECT_EQ(default_data_dir()->string(), "/home/bar/.local/share/tapfold");
}

// Holds a run of consecutive ports, or none when another program owns one of them.
std::vector<server::Listener> hold_ports(std::uint16_t first, int count) {
    std::vector<server::Listener> held;
    for (int i = 0; i < count; ++i) {
        auto l = server::bind_listener(static_cast<std::uint16_t>(first + i));
        if (!l) {
            // Give back the ports already taken, so that a failed attempt holds nothing and the
            // caller can try its next base.
            for (auto& h : held) server::close_listener(h);
            return {};
        }
        held.push_back(*l);
    }
    return held;
}

TEST(LanPort, MovesToTheNextPortWhenTaken) {
    for (std::uint16_t base = 20'150; base < 30'000; base += 97) {
        auto held = hold_ports(base, 1);
        if (held.empty()) continue;
        auto l = server::bind_lan_listener(base);
        ASSERT_TRUE(l.has_value());
        EXPECT_GT(l->port, base);
        EXPECT_LE(l->port, base + 50);
        server::close_listener(*l);
        for (auto& h : held) server::close_listener(h);
        return;
    }
    GTEST_SKIP() << "no free port run found";
}

TEST(LanPort, GivesUpWhenAllFiftyOneAreTaken) {
    // The step of 211 is wider than a run of 51, so a port that spoils one run can't spoil the
    // next.
    for (std::uint16_t base = 21'150; base < 40'000; base += 211) {
        // The base and the fifty ports after it, for example 21150 to 21200, which is the whole
        // range the listener searches.
        auto held = hold_ports(base, 51);
        if (held.empty()) continue;
        auto l = server::bind_lan_listener(base);
        ASSERT_FALSE(l.has_value());
        EXPECT_EQ(l.error().kind, Error::Kind::Io);
        EXPECT_NE(l.error().text.find("no free port found in range " + std::to_string(base) + "..=" +
                                      std::to_string(base + 50)),
                  std::string::npos);
        for (auto& h : held) server::close_listener(h);
        return;
    }
    GTEST_SKIP() << "no free port run found";
}

TEST(LanPort, StopsAtTheTopOfThePortRange) {
    // Fifty ports further on would pass 65535, so the range is cut to this one port and holding it
    // is enough to fill it.
    auto held = hold_ports(65'535, 1);
    if (held.empty()) GTEST_SKIP();
    auto l = server::bind_lan_listener(65'535);
    ASSERT_FALSE(l.has_value());
    EXPECT_NE(l.error().text.find("65535..=65535"), std::string::npos);
    for (auto& h : held) server::close_listener(h);
}

}  // namespace
}  // namespace tapfold
