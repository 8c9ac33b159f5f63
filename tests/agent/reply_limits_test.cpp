// Replies the agent must survive: nesting far deeper than any real reply, and bodies far larger.
#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "relay.hpp"
#include "wire.hpp"

namespace tapfold::test {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(AgentTest, TooDeepOrTooLargeRepliesFailOnlyTheirOwnCheckIn) {
    start();
    cycle();
    ASSERT_EQ(handle->agent_status().state, "connected");

    const std::string notice = R"({"id":"n1","kind":"notice.show","data":{"text":"hello"}})";
    struct Case {
        std::string name;
        RelayAnswer answer;
        bool fails;  // a failed check-in; else accepted, with nothing in it read
    };
    const std::vector<Case> cases = {
        {"20,000 deep in an ignored member", {200, R"({"instructions":[],"x":)" + nested(20'000) + "}"}, false},
        {"20,000 deep in an instruction",
         {200, R"({"instructions":[)" + notice + R"(,{"id":"d1","kind":"notice.show","data":)" + nested(20'000) + "}]}"}, false},
        {"200,000 deep in an ignored member", {200, R"({"instructions":[],"x":)" + nested(200'000) + "}"}, false},
        {"200,000 deep in an instruction",
         {200, R"({"instructions":[{"id":"d2","kind":"notice.show","data":)" + nested(200'000) + "}]}"}, false},
        {"150 MB with its length", {200, R"({"instructions":[)" + notice + "]}", {}, 150'000'000}, true},
        {"150 MB without a length", {200, R"({"instructions":[)" + notice + "]}", {}, 150'000'000, false}, true},
        {"a refusal 200,000 deep", {500, R"({"error":"no","x":)" + nested(200'000) + "}"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock->advance(900);
        relay.script("/v1/checkin", c.answer);
        const auto before = relay.checkins().size();
        cycle();
        EXPECT_EQ(relay.checkins().size(), before + 1);
        const auto status = handle->agent_status();
        if (c.fails) {
            EXPECT_EQ(status.state, "offline");
            ASSERT_TRUE(status.last_error);
            if (c.answer.status == 200) EXPECT_EQ(*status.last_error, zelwyn::kReplyTooLarge);
            else EXPECT_EQ(*status.last_error, "HTTP 500");
        } else {
            EXPECT_EQ(status.state, "connected");
            EXPECT_FALSE(status.last_error);
        }
        EXPECT_TRUE(host->applied().empty());
        // The next check-in is an ordinary one.
        clock->advance(7200);
        cycle();
        EXPECT_EQ(handle->agent_status().state, "connected");
        EXPECT_FALSE(handle->agent_status().last_error);
    }
    // The agent hung up near the cap instead of reading 150 MB (the rest is socket buffers).
    EXPECT_LT(relay.padding_sent(), 40'000'000u);

    // A reply just under the cap is read whole.
    clock->advance(900);
    relay.script("/v1/checkin", {200, R"({"instructions":[)" + notice + "]}", {}, zelwyn::kMaxReplyBytes - 200});
    cycle();
    ASSERT_EQ(host->applied().size(), 1u);
    EXPECT_EQ(host->applied()[0].id, "n1");
}

TEST(JsonReading, NestingPastTheLimitIsUnreadable) {
    const auto at_limit = zelwyn::read_json(nested(zelwyn::kMaxJsonDepth));
    EXPECT_FALSE(at_limit.is_discarded());
    EXPECT_TRUE(zelwyn::read_json(nested(zelwyn::kMaxJsonDepth + 1)).is_discarded());
    EXPECT_TRUE(zelwyn::read_json("{\"a\":" + nested(1'000'000) + "}").is_discarded());
    // Width costs the same per member: 200,000 of them read in one pass.
    std::string wide = "[";
    for (int i = 0; i < 200'000; ++i) wide += i ? ",{}" : "{}";
    wide += "]";
    EXPECT_EQ(zelwyn::read_json(wide).size(), 200'000u);
    EXPECT_TRUE(zelwyn::read_json(R"({"a":1,"a":2})", true).is_discarded());
    EXPECT_EQ(zelwyn::read_json(R"({"a":1,"a":2})").at("a"), 2);
    EXPECT_TRUE(zelwyn::read_json("{} x").is_discarded());
}

// An outbox that can't say how much waits.
class CountlessOutbox : public server::HubOutbox {
public:
    using HubOutbox::HubOutbox;
    zelwyn::Outcome<std::int64_t> count() override { return std::unexpected(std::string("database is locked")); }
};

TEST_F(AgentTest, WhatWaitsIsUnknownWhenTheOutboxCantCount) {
    auto started = zelwyn::start_agent_shared(config, host, std::make_shared<CountlessOutbox>(db.pool), {clock_owner, false});
    ASSERT_TRUE(started) << started.error();
    shared = *started;
    handle = zelwyn::agent_handle(shared, {});
    EXPECT_EQ(handle->agent_status().waiting, std::nullopt);
}

}  // namespace
}  // namespace tapfold::test
