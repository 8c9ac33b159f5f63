// A reference is one write's on every route: a round or a new bill sent under a reference that
// a payment, a void or a table move recorded is refused, writes nothing, and asking about the
// reference still answers for the write that recorded it.
#include <gtest/gtest.h>

#include "money/money_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

class RefsOfOtherWrites : public MoneyApi {};

TEST_F(RefsOfOtherWrites, ARoundOrANewBillUnderAnotherWritesReferenceIsRefused) {
    rows.item(bill, 2, 1000);
    open_drawer(kOwnerId);
    ok(post(path(bill, "payments"), {{"method", "CASH"}, {"amount", 500}, {"clientRef", "pay-1"}}));
    const auto line = rows.number("SELECT id FROM order_items WHERE order_id = ?1 ORDER BY id LIMIT 1", bill);
    ok(post(path(bill, "void"), {{"itemId", line}, {"quantity", 1}, {"reason", "sent back"}, {"clientRef", "void-1"}}));
    const auto t1 = rows.table("T1");
    const auto t2 = rows.table("T2");
    const auto at_table = rows.bill();
    rows.sql("UPDATE orders SET kind = 'TABLE', label = 'T1', table_id = ?1 WHERE id = ?2", t1, at_table);
    ok(post("/api/floor/tables/" + std::to_string(t1) + "/move", {{"toTableId", t2}, {"clientRef", "move-1"}}));
    const auto round = sent(bill, {RoundsApi::line(wings, 1)}, "round-1");

    struct Case {
        std::string what, ref;
        std::int64_t bill;  // the bill a round under it goes to
    };
    const std::vector<Case> cases{
        {"a part payment's", "pay-1", bill},
        {"a void's", "void-1", bill},
        {"a table move's", "move-1", at_table},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = trail();
        EXPECT_EQ(refusal_text(send_round(c.bill, {RoundsApi::line(wings, 3)}, " " + c.ref)),
                  "that request reference was already used for something else");
        EXPECT_EQ(refusal_text(post("/api/orders", {{"kind", "TAB"}, {"label", "Kofi"}, {"clientRef", c.ref + " "}})),
                  "that request reference was already used for something else");
        EXPECT_EQ(trail(), before);
        EXPECT_EQ(ok(get("/api/client-refs/" + c.ref, admin))["recorded"], true);
    }
    // A bill is not opened under a round's reference either; the round's resend is still its own.
    const auto before = trail();
    EXPECT_EQ(refusal_text(post("/api/orders", {{"kind", "TAB"}, {"label", "Kofi"}, {"clientRef", "round-1"}})),
              "that request reference was already used for something else");
    EXPECT_EQ(trail(), before);
    EXPECT_EQ(ok(send_round(bill, {RoundsApi::line(wings, 1)}, "round-1")), round);
    EXPECT_EQ(trail(), before);
}

}  // namespace
