// The running-version notes written at start-up, the outbox queue and the host's readers, on
// a real database file.
#include <gtest/gtest.h>

#include "fake_agent.hpp"
#include "hub/hub_host.hpp"
#include "support/temp_dir.hpp"

using namespace tapfold;

namespace {

using Settings = std::map<std::string, std::string>;

// Reads the whole of hub_settings back as a map after a start, so a key too many fails a test just
// as a missing one does. Tests seed the table with set(), run start(), then check the notes and
// the rollback target.
class VersionNotes : public ::testing::Test {
protected:
    Settings settings() {
        Settings out;
        auto st = conn->prepare("SELECT key, value FROM hub_settings").value();
        while (st.step().value()) out[st.text(0)] = st.text(1);
        return out;
    }
    void set(const std::string& key, const std::string& value) { ASSERT_TRUE(server::put_hub_setting(*conn, key, value)); }
    std::string digest() { return server::schema_digest(*conn).value(); }
    // A start of this build: the notes, then an agent that doesn't start.
    void start() {
        server::start_hub_agent(state, [](auto, auto, auto) -> zelwyn::Outcome<std::shared_ptr<zelwyn::Agent>> {
            return std::unexpected<std::string>("not in this test");
        });
    }
    std::optional<std::string> rollback_target() {
        server::HubHost host(db.dir.path(), db.pool, nullptr);
        return host.rollback_target();
    }

    // Has to stay the first member: state and conn are built from it, and members are destroyed in
    // reverse, so both are gone before the database is.
    test::TestDb db;
    std::shared_ptr<server::ServerState> state = server::new_server_state(db.pool, 0, db.dir.path());
    std::unique_ptr<db::Connection> conn = db.conn();
};

TEST_F(VersionNotes, TheFirstStartWritesOnlyTheVersionAndTheFingerprint) {
    start();
    const auto notes = settings();
    // Two keys and no more: with no stored version there is nothing to have updated from. The
    // version is a literal and has to move with the build's.
    EXPECT_EQ(notes, (Settings{{"running_version", "0.5.0"}, {"schema_fingerprint", digest()}}));
    EXPECT_EQ(notes.at("schema_fingerprint").size(), 16u);
    EXPECT_EQ(rollback_target(), std::nullopt);
    start();  // the same version and schema again: nothing changes
    EXPECT_EQ(settings(), notes);
}

TEST_F(VersionNotes, AnUpdateIsRecognisedByVersionAndSchema) {
    struct Case {
        std::string name;
        std::string stored_version;
        bool same_schema;
        // A version_before_update left by an earlier update; with no value the key isn't seeded.
        std::optional<std::string> before_already;
        Settings expected_extra;
        std::optional<std::string> rollback;
    };
    const std::vector<Case> cases = {
        {"older version, same schema", "0.4.9", true, {}, {{"version_before_update", "0.4.9"}, {"update_changed_db", "0"}}, "0.4.9"},
        {"older version, other schema", "0.4.9", false, {}, {{"version_before_update", "0.4.9"}, {"update_changed_db", "1"}}, {}},
        {"same version, schema changed", "0.5.0", false, "0.4.8", {{"version_before_update", "0.4.8"}, {"update_changed_db", "1"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database. Without this, the version_before_update written for one
        // would still be there for the next.
        ASSERT_TRUE(conn->exec("DELETE FROM hub_settings"));
        set("running_version", c.stored_version);
        set("schema_fingerprint", c.same_schema ? digest() : "0123456789abcdef");
        // Seeded in the third case alone. The stored version is already 0.5.0, so the start must
        // keep 0.4.8 and not note 0.5.0 as its own predecessor.
        if (c.before_already) set("version_before_update", *c.before_already);
        start();
        Settings expected = c.expected_extra;
        expected["running_version"] = "0.5.0";
        expected["schema_fingerprint"] = digest();
        EXPECT_EQ(settings(), expected);
        // A target is expected only where the schema is unchanged: the first case yields 0.4.9,
        // the other two have update_changed_db at 1 and yield none.
        EXPECT_EQ(rollback_target(), c.rollback);
    }
}

// A fingerprint noted before the statistics tables were left out, on a database that has them,
// is the same schema.
TEST_F(VersionNotes, AnEarlierFingerprintThatCountedStatisticsIsTheSameSchema) {
    // Creates SQLite's statistics tables, which are listed in sqlite_master; without them the two
    // digests would agree and nothing would be tested.
    ASSERT_TRUE(conn->exec("ANALYZE"));
    set("running_version", "0.4.9");
    set("schema_fingerprint", server::schema_digest_with_statistics(*conn).value());
    ASSERT_NE(server::schema_digest_with_statistics(*conn).value(), digest());
    start();
    // The stored fingerprint differs from digest(), yet the start must count the schema as
    // unchanged, or this update would lose its way back to 0.4.9.
    EXPECT_EQ(settings().at("update_changed_db"), "0");
    EXPECT_EQ(rollback_target(), "0.4.9");
}

TEST(SchemaDigest, HashesTheSortedObjectsAndChangesWithAnIndex) {
    test::TempDir dir;
    auto empty = db::Connection::open((dir / "empty.db").string()).value();
    // The digest of a database with no objects, pinned. If digests were made another way, stored
    // fingerprints would stop matching and the next start could note a changed schema.
    EXPECT_EQ(server::schema_digest(*empty).value(), "cbf29ce484222325");
    ASSERT_TRUE(empty->exec("CREATE TABLE b (x); CREATE TABLE a (y);"));
    auto other = db::Connection::open((dir / "other.db").string()).value();
    // The same tables made in the opposite order, so sqlite_master lists them differently and
    // their root pages are swapped; neither may reach the digest.
    ASSERT_TRUE(other->exec("CREATE TABLE a (y); CREATE TABLE b (x);"));
    EXPECT_EQ(server::schema_digest(*empty).value(), server::schema_digest(*other).value());
    ASSERT_TRUE(other->exec("CREATE INDEX b_x ON b (x);"));
    EXPECT_NE(server::schema_digest(*empty).value(), server::schema_digest(*other).value());
    // SQLite's statistics tables are not part of it.
    const auto before = server::schema_digest(*other).value();
    ASSERT_TRUE(other->exec("INSERT INTO b VALUES (1), (2); ANALYZE;"));
    ASSERT_GE(other->query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite_stat%'").value(), 1);
    EXPECT_EQ(server::schema_digest(*other).value(), before);
}

// Queues through HubOutbox but prepares and checks rows through a connection of its own, so the
// tests see what reached the database.
class Outbox : public ::testing::Test {
protected:
    std::int64_t push(const std::string& data = "{}") {
        EXPECT_TRUE(outbox.push("error", data, "2026-12-14T10:00:00Z"));
        return conn->query_int("SELECT max(id) FROM hub_outbox").value();
    }
    std::int64_t count() { return outbox.count().value(); }

    test::TestDb db;
    server::HubOutbox outbox{db.pool};
    std::unique_ptr<db::Connection> conn = db.conn();
};

TEST_F(Outbox, PeeksInOrderAndRemovesAllOrNothing) {
    EXPECT_TRUE(outbox.peek(200).value().empty());
    ASSERT_TRUE(conn->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                           "INSERT INTO hub_outbox (kind, data, at) SELECT 'error', '{\"n\":' || i || '}', 'now' FROM n"));
    auto rows = outbox.peek(200).value();
    ASSERT_EQ(rows.size(), 200u);
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].id, static_cast<std::int64_t>(i + 1));

    // A delete that fails part-way (here a trigger refuses one row) leaves every row.
    ASSERT_TRUE(conn->exec("CREATE TRIGGER keep_three BEFORE DELETE ON hub_outbox WHEN old.id = 3 "
                           "BEGIN SELECT RAISE(ABORT, 'row 3 stays'); END"));
    auto failed = outbox.remove({1, 2, 3, 4});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "row 3 stays");
    EXPECT_EQ(count(), 250);
    EXPECT_FALSE(conn->in_transaction());
    ASSERT_TRUE(conn->exec("DROP TRIGGER keep_three"));

    const auto late = push();  // queued while the check-in ran
    // A repeated id and an unknown one are no error: 250 rows plus the late one, less ids 1 to 4,
    // leaves 247.
    ASSERT_TRUE(outbox.remove({1, 2, 3, 4, 4, 9999}));
    EXPECT_EQ(count(), 247);
    EXPECT_EQ(outbox.peek(1).value().at(0).id, 5);
    EXPECT_TRUE(outbox.remove({}));
    // 300 is more than the 247 left, so the last entry is the newest row: it wasn't in the list
    // and must outlive the removal.
    EXPECT_EQ(outbox.peek(300).value().back().id, late);
}

TEST_F(Outbox, IdsAreNeverReusedAndSizesCountCharacters) {
    const auto first = push("\u00e9\u00e9\u00e9");
    auto sizes = outbox.sizes().value();
    ASSERT_EQ(sizes.size(), 1u);
    // 5 for the kind, 3 for the data and 20 for the time make 28. In UTF-8 bytes it would be 31,
    // as é takes two.
    EXPECT_EQ(sizes[0].size, 5 + 3 + 20);
    ASSERT_TRUE(outbox.clear());
    EXPECT_EQ(count(), 0);
    // The table is empty here, where a plain SQLite rowid would start again at 1. Removal goes by
    // id, so a reused one could take a newer row.
    EXPECT_GT(push(), first);
    EXPECT_EQ(count(), 1);
}

TEST(HubHostReaders, SettingsFactsAndHelpEntries) {
    test::TestDb db;
    server::HubHost host(db.dir.path(), db.pool, nullptr);
    auto conn = db.conn();
    // Exactly "0" turns it off; a missing row, an empty text, "off" and even " 0" leave it on.
    for (const auto& [stored, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, true}, {"1", true}, {"", true}, {"off", true}, {" 0", true}, {"0", false}}) {
        ASSERT_TRUE(conn->exec("DELETE FROM hub_settings WHERE key = 'enabled'"));
        if (stored) {
            ASSERT_TRUE(server::put_hub_setting(*conn, "enabled", *stored));
        }
        EXPECT_EQ(host.enabled(), on) << stored.value_or("(none)");
    }
    ASSERT_TRUE(server::put_hub_setting(*conn, "post_office_url", " https://relay.example.org "));
    // Comes back as stored, spaces included: the reader doesn't trim.
    EXPECT_EQ(host.post_office_url(), " https://relay.example.org ");

    ASSERT_TRUE(conn->exec("UPDATE app_settings SET venue_name = '   '"));
    EXPECT_EQ(host.site_name(), "Tapfold");
    ASSERT_TRUE(conn->exec("UPDATE app_settings SET venue_name = 'Lagoon'"));
    EXPECT_EQ(host.site_name(), "Lagoon");

    EXPECT_TRUE(host.can_do_fix(zelwyn::FixKind::admin_recovery));
    EXPECT_FALSE(host.can_do_fix(zelwyn::FixKind::update_rollback));  // this build carries no update key

    host.help_logged({100, "fix.run", "Backup now", std::nullopt, "done", std::nullopt, ""});
    // The name and the last text extend the summary when given: "allowed" becomes "allowed by Ama:
    // at the PC", while the entry before stops at "done". The name is only text, so user_id stays
    // null.
    host.help_logged({101, "fix.answer", "Tidy", "f1", "allowed", "Ama", "at the PC"});
    auto st = conn->prepare("SELECT user_name, area, action, summary, user_id FROM audit_log WHERE area = 'zelwyn' ORDER BY id")
                  .value();
    std::vector<std::string> lines;
    while (st.step().value())
        lines.push_back(st.text(0) + "|" + st.text(1) + "|" + st.text(2) + "|" + st.text(3) + "|" + (st.is_null(4) ? "null" : "id"));
    EXPECT_EQ(lines, (std::vector<std::string>{"Zelwyn Hub|zelwyn|fix.run|Backup now \u2014 done|null",
                                               "Zelwyn Hub|zelwyn|fix.answer|Tidy \u2014 allowed by Ama: at the PC|null"}));

    const auto facts = host.checkin_facts();
    EXPECT_EQ(facts.last_backup_at, std::nullopt);
    EXPECT_GT(facts.db_bytes.value_or(0), 0u);
    EXPECT_EQ(facts.devices_today, 0);
}

}  // namespace
