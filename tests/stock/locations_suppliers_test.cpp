// Stock locations and suppliers through the real server.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Each test sends requests to the API, then compares whole tables and the audit trail. Whole-table
// comparison also catches a request that touched a row it wasn't aimed at.
class LocationsSuppliers : public StockApiTest {
protected:
    // Ordering by id keeps the rows in the order they were added, so the expected lists can be
    // written in request order.
    std::vector<std::string> locations() { return lines("SELECT id, name, kind, active FROM stock_locations ORDER BY id"); }
    std::vector<std::string> suppliers() { return lines("SELECT id, name, phone, active FROM suppliers ORDER BY id"); }
};

// Names are trimmed before they are stored, and updates are logged under the new name, as with
// Main bar for location 2.
TEST_F(LocationsSuppliers, ALocationIsAddedAndChangedWithItsAuditRows) {
    // The seeded Store, Bar and Kitchen take ids 1 to 3.
    const auto made = post("/api/stock/locations", {{"name", "  Terrace bar "}, {"kind", "BAR"}});
    ASSERT_EQ(made.status, 201) << made.body;
    // Adding a location returns no id, unlike adding a supplier, so the tests rely on the next
    // free id being 4.
    EXPECT_TRUE(made.body.empty());
    // Differs from the seeded Store only in case and is accepted, so the clash check is
    // case-sensitive. A location can also be created already switched off.
    ASSERT_EQ(post("/api/stock/locations", {{"name", "store"}, {"kind", "OTHER"}, {"active", false}}).status, 201);
    EXPECT_EQ(locations(), (std::vector<std::string>{"1|Store|STORE|1", "2|Bar|BAR|1", "3|Kitchen|KITCHEN|1",
                                                     "4|Terrace bar|BAR|1", "5|store|OTHER|0"}));

    // Switching off the seeded bar is allowed while areas and stations still name it.
    run("UPDATE areas SET bar_id = 2 WHERE id = 1");
    run("UPDATE stations SET stock_location_id = 2 WHERE id = 2");
    // This succeeds although an area and a station refer to location 2, so a reference alone
    // doesn't block switching a location off.
    ASSERT_EQ(put("/api/stock/locations/2", {{"name", "Main bar"}, {"kind", "BAR"}, {"active", false}}).status, 204);
    // The same values again still count as a change; leaving `active` out switches it back on.
    ASSERT_EQ(put("/api/stock/locations/5", {{"name", "store"}, {"kind", "OTHER"}, {"active", false}}).status, 204);
    // This request changes the kind and also turns the 0 in the last column back to 1.
    ASSERT_EQ(put("/api/stock/locations/5", {{"name", "store"}, {"kind", "KITCHEN"}}).status, 204);
    EXPECT_EQ(locations(), (std::vector<std::string>{"1|Store|STORE|1", "2|Main bar|BAR|0", "3|Kitchen|KITCHEN|1",
                                                     "4|Terrace bar|BAR|1", "5|store|KITCHEN|1"}));
    // Five successful requests give five rows, including the update that changed no value.
    EXPECT_EQ(stock_audit(), (std::vector<std::string>{
                                 "location.create|Added stock location Terrace bar|4|Owner",
                                 "location.create|Added stock location store|5|Owner",
                                 "location.update|Updated stock location Main bar|2|Owner",
                                 "location.update|Updated stock location store|5|Owner",
                                 "location.update|Updated stock location store|5|Owner",
                             }));
}

TEST_F(LocationsSuppliers, LocationRefusalsChangeNothing) {
    struct Case {
        Json body;
        std::string message;
    };
    // The first case has both a blank name and a bad kind and gets the name message, so the name
    // is checked first. Kinds must match exactly: lower case or a leading space is refused and not
    // corrected.
    const std::vector<Case> cases = {
        {{{"name", " \u3000 "}, {"kind", "nonsense"}}, "the location needs a name"},
        {{{"name", std::string(81, 'x')}, {"kind", "BAR"}}, "the location needs a name"},
        {{{"name", "Terrace"}, {"kind", "bar"}}, "choose the kind of location"},
        {{{"name", "Terrace"}, {"kind", " BAR"}}, "choose the kind of location"},
        {{{"name", "Terrace"}, {"kind", ""}}, "choose the kind of location"},
    };
    // Taken before the first request, so the comparison at the end covers all the refusals
    // together.
    const auto before = locations();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(refusal_text(post("/api/stock/locations", c.body)), c.message);
        EXPECT_EQ(refusal_text(put("/api/stock/locations/2", c.body)), c.message);
        // The body is checked before the row is looked for, so a bad body sent to an id that
        // doesn't exist gets the text refusal and not a 404.
        EXPECT_EQ(refusal_text(put("/api/stock/locations/999", c.body)), c.message);
    }
    // The clash is found after trimming: " Store " becomes the seeded name.
    EXPECT_EQ(refusal_text(post("/api/stock/locations", {{"name", " Store "}, {"kind", "STORE"}})),
              "there is already a location with that name");
    // Renaming onto another location's name is refused in the same way as adding a second one.
    EXPECT_EQ(refusal_text(put("/api/stock/locations/2", {{"name", "Kitchen"}, {"kind", "BAR"}})),
              "there is already a location with that name");
    // No row to change: the name clash never happens.
    EXPECT_EQ(put("/api/stock/locations/999", {{"name", "Kitchen"}, {"kind", "BAR"}}).status, 404);
    EXPECT_EQ(locations(), before);
    // Refused requests must not leave audit rows either.
    EXPECT_TRUE(stock_audit().empty());
}

// Unlike a location, a supplier has a phone, which is trimmed but otherwise free text.
TEST_F(LocationsSuppliers, ASupplierIsAddedAndChangedWithItsAuditRows) {
    const auto made = post("/api/stock/suppliers", {{"name", " Sierra Bottlers "}, {"phone", "  +232 76 000000 "}});
    ASSERT_EQ(made.status, 201) << made.body;
    const std::int64_t id = made.json()["id"];
    // Comparing the whole body shows that the id is the only thing sent back.
    EXPECT_EQ(made.body, Json({{"id", id}}).dump());
    // The name differs from the first only in case, which is allowed. A phone of nothing but
    // spaces is stored as an empty text.
    const auto other = post("/api/stock/suppliers", {{"name", "sierra bottlers"}, {"phone", "   "}, {"active", false}});
    ASSERT_EQ(other.status, 201);
    const std::int64_t other_id = other.json()["id"];
    EXPECT_EQ(suppliers(), (std::vector<std::string>{std::to_string(id) + "|Sierra Bottlers|+232 76 000000|1",
                                                     std::to_string(other_id) + "|sierra bottlers||0"}));

    const auto path = "/api/stock/suppliers/" + std::to_string(other_id);
    // An update replaces the whole record: with active left out, the supplier that was created
    // switched off becomes active again. The phone needs no digits.
    ASSERT_EQ(put(path, {{"name", "Freetown Rice"}, {"phone", "ask at the market"}}).status, 204);
    EXPECT_EQ(suppliers().back(), std::to_string(other_id) + "|Freetown Rice|ask at the market|1");
    // Leaving the phone out clears it.
    ASSERT_EQ(put(path, {{"name", "Freetown Rice"}, {"active", false}}).status, 204);
    EXPECT_EQ(suppliers().back(), std::to_string(other_id) + "|Freetown Rice||0");

    // From here on the requests are all refused, so this copy must still match after the last of
    // them.
    const auto before = suppliers();
    EXPECT_EQ(refusal_text(post("/api/stock/suppliers", {{"name", "\t"}})), "the supplier needs a name");
    EXPECT_EQ(refusal_text(put(path, {{"name", std::string(81, 's')}})), "the supplier needs a name");
    // Without the trailing space this is the name the second supplier was just given, so the check
    // works on current names, not on those used at creation.
    EXPECT_EQ(refusal_text(post("/api/stock/suppliers", {{"name", "Freetown Rice "}})),
              "there is already a supplier with that name");
    EXPECT_EQ(refusal_text(put(path, {{"name", "Sierra Bottlers"}})), "there is already a supplier with that name");
    // The name is taken by the first supplier, but with no row 999 to update the answer is 404 and
    // not the clash message.
    EXPECT_EQ(put("/api/stock/suppliers/999", {{"name", "Sierra Bottlers"}}).status, 404);
    EXPECT_EQ(suppliers(), before);

    const auto a = std::to_string(id), b = std::to_string(other_id);
    // Two additions and two updates are logged, and nothing from the refused requests in between.
    // Both updates show the name as it stood after the change.
    EXPECT_EQ(stock_audit(), (std::vector<std::string>{
                                 "supplier.create|Added supplier Sierra Bottlers|" + a + "|Owner",
                                 "supplier.create|Added supplier sierra bottlers|" + b + "|Owner",
                                 "supplier.update|Updated supplier Freetown Rice|" + b + "|Owner",
                                 "supplier.update|Updated supplier Freetown Rice|" + b + "|Owner",
                             }));
}

}  // namespace
