/*
 * Drives the settings endpoints over HTTP against a test server: the branding text, the two stored
 * pictures, and the refusal of settings writes once a publisher PIN is set. The picture tests loop
 * over one table of endpoints, so both pictures meet the same rules, with their own wording and
 * limit. State is checked from two sides: pictures are read back through GET, while audit rows are
 * read straight from the server's database. Those rows are compared as whole lists or counts, so
 * an added picture change in a test also changes its expected audit result.
 */
#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/pictures.hpp"
#include "support/sessions.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using test::http;
using test::http_get;
using test::http_json;
using Json = nlohmann::ordered_json;

namespace {

struct Member {
    std::string path;
    std::string table;
    // Appears both as the audit action and inside the refusal messages, so it has to match the
    // server's wording exactly.
    std::string label;
    // Counts the characters of the whole data URL, prefix included.
    std::size_t longest;
    std::string set_summary;
    std::string removed_summary;
};

// The logo comes first, and the audit list expected in APictureIsSetReplacedAndRemoved depends on
// that order.
const std::vector<Member> kMembers = {
    {"/api/settings/crest", "app_crest", "logo", 1'500'000, "Set the venue logo", "Removed the venue logo"},
    {"/api/settings/background", "app_background", "background", 6'000'000, "Set the background photo",
     "Removed the background photo"},
};

class BrandingApi : public ::testing::Test {
protected:
    std::string url(const std::string& path) { return server.url(path); }
    // The session travels as a header in who; the tests pass an empty string to act without one.
    test::ClientResponse post(const std::string& path, const std::string& data_url, const std::string& who) {
        return http_json("POST", url(path), Json{{"dataUrl", data_url}}.dump(), {who});
    }
    test::ClientResponse remove(const std::string& path, const std::string& who) {
        return http({.method = "DELETE", .url = url(path), .headers = {who}});
    }
    // The audit rows, oldest first, as "action: summary by user".
    std::vector<std::string> audit() {
        auto conn = server.db.pool.get();
        // Settings rows that carry an entity_id are left out, so the exact lists and counts below
        // cover only rows tied to no entity.
        auto st = (*conn)->prepare(
            "SELECT action || ': ' || summary || ' by ' || user_name FROM audit_log "
            "WHERE area = 'settings' AND entity_id IS NULL ORDER BY id");
        std::vector<std::string> out;
        while (st->step().value()) out.push_back(st->text(0));
        return out;
    }

    // Must stay declared before admin: members are initialised in declaration order, and admin's
    // initialiser uses this server's pool.
    test::TestServer server;
    std::string admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");
};

TEST_F(BrandingApi, TheSignInScreenReadsNameAndTaglineWithoutASession) {
    auto res = http_get(url("/api/settings/branding"));
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"venueName":"Tapfold","tagline":""})");
    // The name is sent with a blank on each side and read back without them, so " Lagoon " becomes
    // "Lagoon".
    auto put = http_json("PUT", url("/api/settings"),
                         R"({"venueName":" Lagoon ","tagline":"By the sea","currency":"Le","dayCutoff":"06:00"})", {admin});
    ASSERT_EQ(put.status, 200);
    EXPECT_EQ(http_get(url("/api/settings/branding")).body, R"({"venueName":"Lagoon","tagline":"By the sea"})");
}

TEST_F(BrandingApi, APictureIsSetReplacedAndRemoved) {
    for (const auto& m : kMembers) {
        SCOPED_TRACE(m.label);
        EXPECT_EQ(http_get(url(m.path)).body, R"({"dataUrl":null})");

        const std::string first = test::picture_url("data:image/jpeg;base64,", 200);  // stored as sent
        auto set = post(m.path, first, admin);
        ASSERT_EQ(set.status, 200) << set.body;
        EXPECT_EQ(set.json()["dataUrl"], first);
        EXPECT_EQ(http_get(url(m.path)).json()["dataUrl"], first);

        // A different image type from the first, so replacing has to change the prefix as well as
        // the bytes.
        const std::string second = "data:image/gif;base64,R0lGODlh";
        ASSERT_EQ(post(m.path, second, admin).status, 200);
        EXPECT_EQ(http_get(url(m.path)).json()["dataUrl"], second);

        // Both calls answer 204 with an empty body and both leave an audit row, which is why each
        // picture has two removal rows in the list below.
        for (int i = 0; i < 2; ++i) {  // the second time there is nothing to remove
            auto gone = remove(m.path, admin);
            EXPECT_EQ(gone.status, 204);
            EXPECT_EQ(gone.body, "");
        }
        EXPECT_EQ(http_get(url(m.path)).body, R"({"dataUrl":null})");
    }
    // Four rows for each picture, two sets and two removals; replacing a picture logs the same
    // summary as setting the first one.
    EXPECT_EQ(audit(), (std::vector<std::string>{
                           "logo: Set the venue logo by Ama",
                           "logo: Set the venue logo by Ama",
                           "logo: Removed the venue logo by Ama",
                           "logo: Removed the venue logo by Ama",
                           "background: Set the background photo by Ama",
                           "background: Set the background photo by Ama",
                           "background: Removed the background photo by Ama",
                           "background: Removed the background photo by Ama",
                       }));
}

TEST_F(BrandingApi, RefusedPicturesChangeNothing) {
    const std::string png = "data:image/png;base64,";
    for (const auto& m : kMembers) {
        SCOPED_TRACE(m.label);
        // A good picture is stored first, so the read after the refusals can show that it survived
        // them.
        const std::string kept = test::picture_url(png);
        ASSERT_EQ(post(m.path, kept, admin).status, 200);
        // Over HTTP the message starts with "bad request: "; check_image_data_url, called directly
        // in request_checks_test.cpp, gives the text without it.
        const std::string format = "bad request: the " + m.label + " must be a PNG, JPEG, WebP or GIF image";
        struct Case {
            std::string what;
            std::string data_url;
            std::string error;
        };
        std::vector<Case> cases = {
            {"svg", "data:image/svg+xml;base64,PHN2Zz4=", format},
            {"capital prefix", "DATA:IMAGE/PNG;BASE64,iVBOR", format},
            {"a blank before the prefix", " " + png + "iVBOR", format},
            // Every screen shows these, the sign-in screen before anyone signs in: only an
            // image's bytes are taken, whatever the prefix claims.
            {"a script after the prefix", png + "<script>alert(1)</script>", format},
            {"base64 of a script", png + "PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", format},
            {"base64 of an SVG", png + "PHN2Zz4=", format},
            {"nothing after the prefix", png, format},
            {"base64 without its padding", png + "iVBORw0KGgo", format},
            {"a blank after the base64", test::picture_url(png) + " ", format},
            {"an HTML page after a PNG's first bytes", png + "iVBORw0K", format},
        };
        // The fill brings the total to one over the limit: 22 characters of prefix and 1,499,979
        // letters make 1,500,001. That many letters is not a multiple of four and so not valid
        // base64, yet the size message is expected, so length must be checked before content.
        if (m.longest < 2'000'000)  // only the logo's limit can be reached under the body limit
            cases.push_back({"one byte too long", png + std::string(m.longest + 1 - png.size(), 'A'),
                             "bad request: that " + m.label + " image is too large"});
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto res = post(m.path, c.data_url, admin);
            EXPECT_EQ(res.status, 400);
            EXPECT_EQ(res.json()["error"], c.error);
        }
        EXPECT_EQ(http_get(url(m.path)).json()["dataUrl"], kept);
    }
    // One row for the accepted picture of each endpoint; the refusals add none.
    EXPECT_EQ(audit().size(), 2u);
}

// Covers the accepted side of the boundary; the refused side, one character more, is in
// RefusedPicturesChangeNothing.
TEST_F(BrandingApi, ALogoUpToItsLimitIsTaken) {
    const auto at_limit = test::picture_url("data:image/png;base64,", 1'500'000);
    ASSERT_EQ(post("/api/settings/crest", at_limit, admin).status, 200);
    EXPECT_EQ(http_get(url("/api/settings/crest")).json()["dataUrl"], at_limit);
}

TEST_F(BrandingApi, ABodyOverTheServerLimitIs413AndChangesNothing) {
    const std::string stored = test::picture_url("data:image/webp;base64,");
    ASSERT_EQ(post("/api/settings/background", stored, admin).status, 200);
    // About 3,000,000 characters is well under the background's own limit of 6,000,000, so the 413
    // comes from the body limit and not from the picture check.
    auto res = post("/api/settings/background", "data:image/webp;base64," + std::string(3'000'000, 'A'), admin);
    EXPECT_EQ(res.status, 413);
    EXPECT_EQ(http_get(url("/api/settings/background")).json()["dataUrl"], stored);
    EXPECT_EQ(audit().size(), 1u);
}

// No session gives 401 and a manager's session gives 403. The posted data is unpadded base64,
// which would be refused with 400, so these answers also show that access is checked before the
// picture.
TEST_F(BrandingApi, ChangesNeedAnAdminButReadingNeedsNoSession) {
    const auto manager = test::add_signed_in_user(server.db.pool, "Mo", "MANAGER");
    for (const auto& m : kMembers) {
        SCOPED_TRACE(m.label);
        EXPECT_EQ(http_get(url(m.path)).status, 200);
        EXPECT_EQ(post(m.path, "data:image/png;base64,AA", "").status, 401);
        EXPECT_EQ(remove(m.path, "").status, 401);
        EXPECT_EQ(post(m.path, "data:image/png;base64,AA", manager).status, 403);
        EXPECT_EQ(remove(m.path, manager).status, 403);
        EXPECT_EQ(http_get(url(m.path)).body, R"({"dataUrl":null})");
    }
    EXPECT_TRUE(audit().empty());
}

TEST_F(BrandingApi, ADatabaseFaultIsNoMissingPicture) {
    for (const auto& m : kMembers) {
        SCOPED_TRACE(m.label);
        {
            // Borrowed in an inner scope so that the connection is given back before the request
            // is made.
            auto conn = server.db.pool.get();
            ASSERT_TRUE((*conn)->exec("DROP TABLE " + m.table));
        }
        // Created inside the loop, after the drop, so the count of one belongs to this endpoint's
        // read alone.
        test::LogCapture log("tapfold_lib::error");
        auto res = http_get(url(m.path));
        EXPECT_EQ(res.status, 500);
        // The client gets a general message; the table's name appears only in the log checked
        // below.
        EXPECT_EQ(res.body, R"({"error":"internal server error"})");
        EXPECT_EQ(log.count("no such table: " + m.table), 1u) << log.dump();
    }
}

}  // namespace

namespace {

TEST(SettingsLockApi, LockedSettingsRefuseEveryWriteWith423AndChangeNothing) {
    test::TestServer server;
    const auto owner = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");
    // The writes come from a second admin, whose role would otherwise allow them, so a refusal is
    // due to the lock and not to the role.
    const auto other_admin = test::add_signed_in_user(server.db.pool, "Kofi", "ADMIN");
    auto pin = http_json("POST", server.url("/api/security/pin"), R"({"newPin":"publisher-2468"})", {owner});
    ASSERT_EQ(pin.status, 200) << pin.body;

    const std::string settings = R"({"venueName":"Locked out","currency":"Le","dayCutoff":"06:00"})";
    // Not an acceptable picture, so a 423 here rather than a 400 shows that the lock is checked
    // before the content.
    const std::string picture = R"({"dataUrl":"data:image/png;base64,AA"})";
    struct Case {
        std::string method, path, body;
    };
    const std::vector<Case> writes = {
        {"PUT", "/api/settings", settings},
        {"POST", "/api/settings/crest", picture},
        {"DELETE", "/api/settings/crest", ""},
        {"POST", "/api/settings/background", picture},
        {"DELETE", "/api/settings/background", ""},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.method + " " + w.path);
        // An empty body marks the DELETE cases, which are sent without any JSON.
        auto res = w.body.empty() ? http({.method = w.method, .url = server.url(w.path), .headers = {other_admin}})
                                  : http_json(w.method, server.url(w.path), w.body, {other_admin});
        EXPECT_EQ(res.status, 423);
        EXPECT_EQ(res.body, R"({"error":"settings are locked - enter the publisher PIN"})");
    }
    // Reading is never locked.
    EXPECT_EQ(http_get(server.url("/api/settings"), {other_admin}).json()["venueName"], "Tapfold");
    EXPECT_EQ(http_get(server.url("/api/settings/crest")).body, R"({"dataUrl":null})");
    auto conn = server.db.pool.get();
    // This count has no entity_id condition, so it also requires that setting the PIN logged
    // nothing under the settings area.
    EXPECT_EQ((*conn)->query_int("SELECT count(*) FROM audit_log WHERE area = 'settings'").value(), 0);
}

}  // namespace
