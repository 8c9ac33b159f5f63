/*
 * Drives the staff account routes over HTTP as a signed-in admin and compares whole answers, audit
 * rows and session counts. Most tests run a table of requests against one database, so a row can
 * depend on the accounts and names left by the rows before it. Later sign-ins and cookie checks
 * show whether a PIN or session really changed, beyond what the answer says.
 */
#include "auth_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

// Signs the Owner in while the fixture is being built, so a session with ADMIN rights exists
// before a test body starts. The Owner holds id 1, which is why the first account a test adds gets
// id 2.
class StaffAccounts : public AuthTest {
protected:
    Person admin = owner();
    ClientResponse create(const std::string& body) { return send("POST", "/api/users", body, admin.cookie); }
    ClientResponse update(std::int64_t id, const std::string& body) {
        return send("PUT", "/api/users/" + std::to_string(id), body, admin.cookie);
    }
};

// Shared by the create and update tables, since both routes must answer a name clash with the same
// text.
const std::string kNameTaken = "bad request: someone already has that name \u2014 add a surname or initial";

// The rows run in order on one database. Sam, Cy and Mo take ids 2, 3 and 4; the second "Sam" is
// refused and uses up no id, so "sam" gets 5. Names clash only when their case matches too.
TEST_F(StaffAccounts, CreateChecksInOrderAndStoresTheCleanRecord) {
    struct Case {
        std::string body;
        long status;
        std::string answer;  // the whole body
    };
    const std::vector<Case> cases = {
        {R"({"name":"  ","pin":"12","role":"waiter"})", 400, error_body("bad request: the name is required")},
        {R"({"name":"Sam","pin":"12a4","role":"WAITER"})", 400, error_body("bad request: the PIN must be 4 digits")},
        {R"({"name":"Sam","pin":"123","role":"WAITER"})", 400, error_body("bad request: the PIN must be 4 digits")},
        {R"({"name":"Sam","pin":"12345","role":"WAITER"})", 400, error_body("bad request: the PIN must be 4 digits")},
        {R"({"name":"Sam","pin":"1234","role":"waiter"})", 400, error_body("bad request: choose a job")},
        {R"({"name":" \u00a0Sam\t","pin":"0000","role":"WAITER"})", 201,
         R"({"id":2,"name":"Sam","role":"WAITER","canEditPrices":false,"active":true})"},
        {R"({"name":"Cy","pin":"1111","role":"CASHIER","canEditPrices":true})", 201,
         R"({"id":3,"name":"Cy","role":"CASHIER","canEditPrices":false,"active":true})"},
        {R"({"name":"Mo","pin":"1111","role":"MANAGER","canEditPrices":true})", 201,
         R"({"id":4,"name":"Mo","role":"MANAGER","canEditPrices":true,"active":true})"},
        {R"({"name":"Sam","pin":"2222","role":"KITCHEN"})", 400, error_body(kNameTaken)},
        {R"({"name":"sam","pin":"2222","role":"KITCHEN"})", 201,
         R"({"id":5,"name":"sam","role":"KITCHEN","canEditPrices":false,"active":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto res = create(c.body);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.answer);
    }
    // Ten requests leave four rows: a refused one writes nothing. The parts are the action, the
    // summary, the account's id and the name of the person who did it.
    EXPECT_EQ(audit_rows("staff"), (std::vector<std::string>{"create|Added Sam as WAITER|2|Owner",
                                                             "create|Added Cy as CASHIER|3|Owner",
                                                             "create|Added Mo as MANAGER|4|Owner",
                                                             "create|Added sam as KITCHEN|5|Owner"}));
    // The PIN was sent as "0000", so this also shows that leading zeros survive storage.
    EXPECT_EQ(sign_in(2, "0000").status, 200);
}

// Several rows carry more than one fault, so the message shows which check comes first. With role,
// name and PIN all wrong the role is reported; with name and PIN wrong, the name. Unlike creating,
// updating looks at the role before the name.
TEST_F(StaffAccounts, UpdateChecksInOrder) {
    const auto sam = add_user("Sam", Role::WAITER, "5555");
    add_user("Kim", Role::KITCHEN, "5555");
    const std::string self = "/api/users/" + std::to_string(kOwnerId);
    struct Case {
        std::int64_t id;
        std::string body;
        long status;
        std::string error;
    };
    // The two rows for the Owner are valid except that they would take away the admin's own role
    // or active state. The row for 999 has nothing wrong in its body, so the missing account is
    // what gives 404.
    const std::vector<Case> cases = {
        {sam, R"({"name":" ","role":"cook","active":true,"pin":"x"})", 400, "bad request: choose a job"},
        {sam, R"({"name":" ","role":"WAITER","active":true,"pin":"x"})", 400, "bad request: the name is required"},
        {kOwnerId, R"({"name":"Owner","role":"MANAGER","active":true})", 400,
         "bad request: you can't demote or deactivate your own account"},
        {kOwnerId, R"({"name":"Owner","role":"ADMIN","active":false})", 400,
         "bad request: you can't demote or deactivate your own account"},
        {sam, R"({"name":"Sam","role":"WAITER","active":true,"pin":"55"})", 400, "bad request: the PIN must be 4 digits"},
        {sam, R"({"name":"Kim","role":"WAITER","active":true})", 400, kNameTaken},
        {999, R"({"name":"Nobody","role":"WAITER","active":true})", 404, "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto res = update(c.id, c.body);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, error_body(c.error));
    }
    // add_user writes no staff audit rows, so an empty list means that none of the refused updates
    // wrote one.
    EXPECT_TRUE(audit_rows("staff").empty());
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 200);  // still ADMIN and active
}

// The update must be all or nothing: if the PIN were written before the name clash was found, Sam
// would be locked out by a request that was answered with an error.
TEST_F(StaffAccounts, AFailedUpdateLeavesThePinAsItWas) {
    auto sam = add_signed_in("Sam", Role::WAITER);
    add_user("Kim", Role::KITCHEN, "5555");
    // A PIN reset that comes with a name clash, or for nobody, changes nothing at all.
    EXPECT_EQ(update(sam.id, R"({"name":"Kim","role":"WAITER","active":true,"pin":"7777"})").status, 400);
    EXPECT_EQ(update(999, R"({"name":"Zed","role":"WAITER","active":true,"pin":"7777"})").status, 404);
    // A PIN reset that succeeds ends the person's sessions, so a cookie that still works shows
    // that the reset didn't take hold even in part.
    EXPECT_EQ(get("/auth/me", sam.cookie).status, 200);
    // Counts as one wrong PIN, well below the five that block the address, so the right PIN can
    // still be tried next.
    EXPECT_EQ(sign_in(sam.id, "7777").status, 401);
    EXPECT_EQ(sign_in(sam.id, sam.pin).status, 200);
}

// A null, empty or absent PIN leaves the old one and the sessions alone, while a new PIN ends the
// sessions. An absent canEditPrices counts as false: Mo gains the right in the first row and loses
// it in the second, which doesn't mention it.
TEST_F(StaffAccounts, UpdatesAndTheirSummaries) {
    auto sam = add_signed_in("Sam", Role::WAITER);
    auto mo = add_signed_in("Mo", Role::MANAGER);
    struct Case {
        std::int64_t id;
        std::string body;
        std::string record;
        // True when the person's session count must be the same after the update, false when it
        // must be 0.
        bool sessions_kept;
    };
    const std::string sid = std::to_string(sam.id), mid = std::to_string(mo.id);
    const std::vector<Case> cases = {
        {mo.id, R"({"name":"Mo","role":"MANAGER","active":true,"canEditPrices":true,"pin":null})",
         R"({"id":)" + mid + R"(,"name":"Mo","role":"MANAGER","canEditPrices":true,"active":true})", true},
        {mo.id, R"({"name":" Mo ","role":"MANAGER","active":true,"pin":""})",
         R"({"id":)" + mid + R"(,"name":"Mo","role":"MANAGER","canEditPrices":false,"active":true})", true},
        {sam.id, R"({"name":"Sam","role":"WAITER","active":true,"canEditPrices":true,"pin":"9753"})",
         R"({"id":)" + sid + R"(,"name":"Sam","role":"WAITER","canEditPrices":false,"active":true})", false},
        {sam.id, R"({"name":"Sam","role":"WAITER","active":false})",
         R"({"id":)" + sid + R"(,"name":"Sam","role":"WAITER","canEditPrices":false,"active":false})", false},
        {kOwnerId, R"({"name":"Boss","role":"ADMIN","active":true})",
         R"({"id":1,"name":"Boss","role":"ADMIN","canEditPrices":false,"active":true})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Taken again for each row, because earlier rows may already have ended this person's
        // sessions.
        const auto before = count("SELECT count(*) FROM sessions WHERE user_id = " + std::to_string(c.id));
        auto res = update(c.id, c.body);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, c.record);
        const auto after = count("SELECT count(*) FROM sessions WHERE user_id = " + std::to_string(c.id));
        EXPECT_EQ(after, c.sessions_kept ? before : 0);
    }
    // The summaries name only what applies: the price right when it is held, and a PIN reset
    // without the PIN itself. The last row renames the admin to Boss, yet is signed with Owner,
    // the name held when the request came in.
    EXPECT_EQ(audit_rows("staff"), (std::vector<std::string>{
                                       "update|Updated Mo (MANAGER, active, may change prices)|" + mid + "|Owner",
                                       "update|Updated Mo (MANAGER, active)|" + mid + "|Owner",
                                       "update|Updated Sam (WAITER, active, PIN reset)|" + sid + "|Owner",
                                       "update|Updated Sam (WAITER, deactivated)|" + sid + "|Owner",
                                       "update|Updated Boss (ADMIN, active)|1|Owner",
                                   }));
}

// The session that sends the reset isn't spared: both its cookie and that of a second sign-in must
// stop working.
TEST_F(StaffAccounts, ResettingTheOwnPinSignsTheAdminOutEverywhere) {
    auto other = owner();
    EXPECT_EQ(update(kOwnerId, R"({"name":"Owner","role":"ADMIN","active":true,"pin":"8888"})").status, 200);
    EXPECT_EQ(get("/auth/me", admin.cookie).status, 401);
    EXPECT_EQ(get("/auth/me", other.cookie).status, 401);
}

// Active accounts come first, in byte order of their names, so "Zed" stands before "zoe" because
// capitals sort lower. "Al" would lead by name but is inactive and goes last. The ids follow the
// order of adding, so they show that the list isn't sorted by id.
TEST_F(StaffAccounts, TheListPutsInactiveAccountsLast) {
    add_user("zoe", Role::WAITER, "1111");
    add_user("Al", Role::BARTENDER, "1111", false, /*active=*/false);
    add_user("Zed", Role::MANAGER, "1111", true);
    auto res = get("/api/users", admin.cookie);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"([{"id":1,"name":"Owner","role":"ADMIN","canEditPrices":false,"active":true},)"
                        R"({"id":4,"name":"Zed","role":"MANAGER","canEditPrices":true,"active":true},)"
                        R"({"id":2,"name":"zoe","role":"WAITER","canEditPrices":false,"active":true},)"
                        R"({"id":3,"name":"Al","role":"BARTENDER","canEditPrices":false,"active":false}])");
}

}  // namespace
