// The forms on the wire and on disk: base64url, the relay address rule, the fix public key,
// the identity file and the signature over a body.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fake_relay.hpp"
#include "files.hpp"
#include "identity.hpp"
#include "messages.hpp"
#include "post_office_url.hpp"
#include "support/temp_dir.hpp"
#include "wire.hpp"

namespace tapfold::test {
namespace {

// No padding is written, so lengths follow from the bits: 32 bytes are 256 bits, 43 characters of
// 6 bits, and 64 bytes are 512 bits, 86 characters. The key and signature checks further down rely
// on these two lengths.
TEST(AgentWire, Base64url) {
    EXPECT_EQ(zelwyn::base64url_encode(std::string(32, '\xff')).size(), 43u);
    EXPECT_EQ(zelwyn::base64url_encode(std::string(64, '\x01')).size(), 86u);
    // The bits 111110 111111 1111, filled up with two zeros, are the values 62, 63 and 60: "-",
    // "_" and "8".
    EXPECT_EQ(zelwyn::base64url_encode("\xfb\xff"), "-_8");
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // Decoding is strict, so that bytes have just one accepted spelling. "AB" carries 12 bits, of
    // which 8 make the byte and the last four, 0001, would be lost. Empty text is valid and gives
    // empty bytes, which is not the same as a refusal.
    const Case cases[] = {
        {"AA", std::string(1, '\0')},
        {"AB", std::nullopt},        // leftover bits not zero
        {"AAAAA", std::nullopt},     // a length of 4n+1
        {"AA==", std::nullopt},      // padding is no part of the alphabet
        {"+/8", std::nullopt},       // the standard alphabet's characters
        {"-_8", std::string("\xfb\xff")},
        {"", std::string()},
        {"aGVsbG8", std::string("hello")},
    };
    for (const auto& c : cases) EXPECT_EQ(zelwyn::base64url_decode(c.text), c.bytes) << c.text;
}

TEST(AgentWire, RelayAddressRule) {
    struct Case {
        const char* text;
        // Empty when the address is refused, otherwise the normalised form.
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"  relay.example.com// ", "https://relay.example.com"},
        {"https://relay.example.com/base/", "https://relay.example.com/base"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://127.0.0.1/relay", "http://127.0.0.1/relay"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://localhost.evil.com", std::nullopt},
        {"http://127.0.0.1.evil.com", std::nullopt},
        {"http://relay.example.com", std::nullopt},
        {"HTTPS://relay.example.com", std::nullopt},
        {"https://relay example.com", std::nullopt},
        {"https://user:pw@relay.example.com", std::nullopt},
        {"https://relay.example.com:0", std::nullopt},
        {"", std::nullopt},
        {"///", std::nullopt},
        {"ftp://relay.example.com", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(zelwyn::check_post_office_url(c.text), c.url) << c.text;
}

TEST(AgentWire, FixPublicKey) {
    const std::string key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    std::string upper = key;
    // Through unsigned char because toupper is undefined for negative values, which a plain char
    // can hold.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string text;
        bool valid;
    };
    // A key is 64 hex digits in either case, with blanks around it allowed; 63 and 65 digits are
    // refused. The last text has the right length, so it fails on its digits alone.
    const Case cases[] = {
        {key, true},
        {upper, true},
        {"  " + key + "\n", true},
        {key.substr(1), false},
        {key + "0", false},
        {"0200000000000000000000000000000000000000000000000000000000000000", false},  // not on the curve
        {std::string(62, '0') + "zz", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zelwyn::parse_public_key(c.text).has_value(), c.valid) << c.text;
    // Upper and lower case must give the same key, not merely both be accepted.
    EXPECT_EQ(zelwyn::parse_public_key(upper), zelwyn::parse_public_key(key));
}

TEST(AgentWire, ClipText) {
    EXPECT_EQ(zelwyn::clip_text(std::string(300, 'a'), 300), std::string(300, 'a'));
    EXPECT_EQ(zelwyn::clip_text(std::string(301, 'a'), 300), std::string(300, 'a') + "\u2026");
    EXPECT_EQ(zelwyn::clip_text("  \u00e9t\u00e9\u00a0", 2), "\u00e9t\u2026");
}

// Checks a fresh identity's form on disk, then that writing, loading and writing again gives the
// same bytes, whatever order the keys were read in.
TEST(AgentWire, IdentityFileRoundTrip) {
    TempDir dir;
    auto first = zelwyn::load_identity(dir.path());
    ASSERT_TRUE(first);
    // The second value says whether the identity was newly made: true in an empty folder, false
    // once a usable file is there.
    EXPECT_TRUE(first->second);
    const auto path = dir / zelwyn::kIdentityFile;
    const auto text = read_file(path);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file holds the secret key, so no one but its owner may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\"pending_done\": [],\n"), std::string::npos);
    EXPECT_EQ(first->first.public_key.size(), 43u);
    EXPECT_EQ(first->first.secret_key.size(), 43u);
    EXPECT_EQ(first->first.install_id.size(), 36u);
    // In a UUID's text the version digit follows 8 digits, a dash, 4 digits and a dash, at index
    // 14; 4 marks a random one.
    EXPECT_EQ(first->first.install_id[14], '4');

    // Every field set, read back and written again: the same bytes.
    auto full = first->first;
    full.seq = 501;
    full.registered_at_url = "https://relay.example.com";
    // Text beyond ASCII and quotes here, and a line break in the next field, show that escaping
    // survives the round trip.
    full.pending_done = {"n1", "caf\u00e9 \"quoted\""};
    full.disconnected = "removed\nby the maker";
    full.interval_secs = 3600;
    full.fast = zelwyn::FastMode{60, 1'800'000'090};
    full.last_checkin = "2027-01-15T08:00:00Z";
    full.last_version = "0.5.0";
    ASSERT_TRUE(zelwyn::write_identity(dir.path(), full));
    const auto written = read_file(path);
    auto again = zelwyn::load_identity(dir.path());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->second);
    EXPECT_EQ(zelwyn::identity_text(again->first), written);
    EXPECT_NE(written.find("  \"fast\": [\n    60,\n    1800000090\n  ],\n"), std::string::npos) << written;

    // Keys in another order and one extra: it loads, and the next write is in the file's order.
    auto doc = nlohmann::json::parse(written);
    // This parse used nlohmann::json, which sorts its keys, and that is what puts them in another
    // order than the file's.
    doc["extra"] = 1;
    write_file(path, doc.dump());
    auto reordered = zelwyn::load_identity(dir.path());
    ASSERT_TRUE(reordered);
    EXPECT_FALSE(reordered->second);
    EXPECT_EQ(zelwyn::identity_text(reordered->first), written);
}

// Each case spoils a good file in one way. Loading must still succeed, with a new identity, and
// leave the old file's remains under the name ending in ".bad".
TEST(AgentWire, UnusableIdentityIsSetAsideWithoutItsSecret) {
    TempDir dir;
    auto first = zelwyn::load_identity(dir.path());
    ASSERT_TRUE(first);
    const auto path = dir / zelwyn::kIdentityFile;
    const auto secret = first->first.secret_key;
    struct Case {
        const char* what;
        // Takes a copy of the good document and answers the text to write, which need not be valid
        // JSON.
        std::function<std::string(nlohmann::ordered_json)> spoil;
    };
    // The changed public key keeps its length and alphabet, so it can be caught only by not
    // matching the rest of the identity. The repeated "seq" is put in as text right after the
    // opening brace, since a JSON object in memory can't hold a key twice.
    const Case cases[] = {
        {"install id of 7", [](auto doc) { doc["install_id"] = "1234567"; return doc.dump(2); }},
        {"changed public key", [](auto doc) {
             auto key = doc["public_key"].template get<std::string>();
             key[5] = key[5] == 'A' ? 'B' : 'A';
             doc["public_key"] = key;
             return doc.dump(2);
         }},
        {"no seq", [](auto doc) { doc.erase("seq"); return doc.dump(2); }},
        {"a key twice", [](auto doc) { auto t = doc.dump(2); return t.insert(1, "\"seq\": 4,"), t; }},
        {"not JSON", [&](auto) { return "{\"secret_key\": \"" + secret + "\", oops"; }},
    };
    for (const auto& c : cases) {
        // Parsed in the file's own order, so the spoiled text differs from a good file just where
        // the case means it to.
        const auto good = nlohmann::ordered_json::parse(zelwyn::identity_text(first->first));
        write_file(path, c.spoil(good));
        auto loaded = zelwyn::load_identity(dir.path());
        ASSERT_TRUE(loaded) << c.what;
        EXPECT_TRUE(loaded->second) << c.what;
        const auto bad = read_file(dir / (std::string(zelwyn::kIdentityFile) + ".bad"));
        EXPECT_FALSE(bad.empty()) << c.what;
        EXPECT_EQ(bad.find(secret), std::string::npos) << c.what;
        // The next case starts from the identity just made, which is the one now in the folder.
        first = std::move(loaded);
    }
    // Optional keys may be missing.
    auto minimal = nlohmann::ordered_json::parse(zelwyn::identity_text(first->first));
    for (const char* key : {"registered_at_url", "pending_done", "disconnected", "interval_secs", "fast",
                            "last_checkin", "last_version"})
        minimal.erase(key);
    write_file(path, minimal.dump());
    auto loaded = zelwyn::load_identity(dir.path());
    ASSERT_TRUE(loaded);
    // False means the file was accepted as it stood: a file lacking these seven keys keeps its
    // identity instead of being replaced.
    EXPECT_FALSE(loaded->second);
}

// Signs three bodies with one identity: a bare one, one with unsorted keys, non-ASCII text, quotes
// and a control character, and an empty one.
TEST(AgentWire, SignedBodiesVerifyIndependently) {
    TempDir dir;
    auto identity = zelwyn::load_identity(dir.path());
    ASSERT_TRUE(identity);
    const auto& id = identity->first;
    std::vector<std::string> bodies = {
        zelwyn::build_checkin_body(1, "0.5.0", {}, {}, {}),
        zelwyn::build_checkin_body(501, "0.5.0", zelwyn::Heartbeat{"2027-01-01T00:00:00Z", 10, 20, 3, 4},
                                   {{"2027-01-01T00:00:00Z", {{"z", 1}, {"a", "caf\u00e9 \u2603 \"q\" \x01"}}, "error"}},
                                   {"n1", "n2"}),
        "",
    };
    std::vector<std::tuple<std::string, std::string, std::string>> signed_bodies;
    for (const auto& body : bodies) {
        const auto signature = zelwyn::sign_body(id, body);
        EXPECT_EQ(signature.size(), 86u);
        signed_bodies.emplace_back(id.public_key, body, signature);
    }
    EXPECT_TRUE(verify_independently(signed_bodies));
    // A body changed after signing does not verify.
    auto [key, body, signature] = signed_bodies[1];
    // One added space is enough to break the signature: it covers the exact bytes, not the JSON
    // they mean.
    EXPECT_FALSE(verify_independently({{key, body + " ", signature}}));
}

// Heartbeat values that aren't known are left out instead of being sent as null. An item's stored
// data is parsed and written afresh, so its keys come out sorted, and data that can't be parsed
// becomes null while the item itself is still sent.
TEST(AgentWire, CheckinBodyIsCompactWithSortedKeys) {
    const auto body = zelwyn::build_checkin_body(
        7, "0.5.0", zelwyn::Heartbeat{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2},
        {zelwyn::outbound_item({1, "error", R"({"b":1,"a":2})", "2027-01-01T00:00:00Z"}),
         zelwyn::outbound_item({2, "error", "not json", "2027-01-01T00:00:01Z"})},
        {"x"});
    EXPECT_EQ(body,
              R"({"done":["x"],"heartbeat":{"errors_24h":2},"items":[{"at":"2027-01-01T00:00:00Z","data":{"a":2,"b":1},)"
              R"("kind":"error"},{"at":"2027-01-01T00:00:01Z","data":null,"kind":"error"}],"seq":7,"version":"0.5.0"})");
}

// Shows how status and body together decide the kind of reply, and that a malformed body never
// throws but falls back to a default.
TEST(AgentWire, RepliesAreRead) {
    using Kind = zelwyn::CheckinReply::Kind;
    struct Case {
        int status;
        const char* body;
        Kind kind;
        std::int64_t seconds;
        std::uint64_t last_seq;
        const char* error;
    };
    // A wait is held between 1 and 3600 seconds, and is 300 when missing or not a number. A 409 is
    // a sequence conflict only with a whole, non-negative last_seq; otherwise it is a plain
    // failure. Error text loses its outer blanks but keeps the inner ones, and a body without any
    // gives "HTTP" and the status.
    const Case cases[] = {
        {200, "broken", Kind::accepted, 0, 0, ""},
        {429, R"({"retry_after":0})", Kind::retry_later, 1, 0, ""},
        {429, R"({"retry_after":86400})", Kind::retry_later, 3600, 0, ""},
        {429, R"({"retry_after":"soon"})", Kind::retry_later, 300, 0, ""},
        {429, "", Kind::retry_later, 300, 0, ""},
        {409, R"({"last_seq":17})", Kind::seq_conflict, 0, 17, ""},
        {409, R"({"last_seq":-1,"error":"no"})", Kind::failed, 0, 0, "no"},
        {409, R"({"last_seq":17.5,"error":"no"})", Kind::failed, 0, 0, "no"},
        {401, R"({"error":"gone"})", Kind::unauthorized, 0, 0, "gone"},
        {500, R"({"error":"  down  for now "})", Kind::failed, 0, 0, "down  for now"},
        {502, "<html></html>", Kind::failed, 0, 0, "HTTP 502"},
    };
    for (const auto& c : cases) {
        const auto reply = zelwyn::parse_checkin_reply(c.status, c.body);
        EXPECT_EQ(reply.kind, c.kind) << c.status << c.body;
        EXPECT_EQ(reply.seconds, c.seconds) << c.body;
        EXPECT_EQ(reply.last_seq, c.last_seq) << c.body;
        EXPECT_EQ(reply.error, c.error) << c.body;
    }
    // An instruction may be an object or a list starting with id and kind. The object without an
    // id and the list with text in fourth place are skipped, and their neighbours are still read.
    const auto read = zelwyn::parse_checkin_reply(
        200, R"({"instructions":[{"id":"a","kind":"notice.show","data":{"text":"hi"}},{"kind":"x"},["b","logs.send"],)"
             R"(["c","x",null,"soon"]]})");
    ASSERT_EQ(read.instructions.size(), 2u);
    EXPECT_EQ(read.instructions[0].id, "a");
    EXPECT_EQ(read.instructions[1].kind, "logs.send");
    // Registering waits far longer than a check-in: the 5 seconds asked for become an hour.
    EXPECT_EQ(zelwyn::parse_register_reply(429, R"({"retry_after":5})").seconds, 3600);
}

// Rows are id, time and size; the limits are 30 days and 100 in total size. Three rows of 60 make
// 180, so the oldest goes (120), then the next (60), which fits.
TEST(AgentWire, OutboxTrim) {
    const std::int64_t now = 1'800'000'000;
    const auto recent = zelwyn::rfc3339(now - 60);
    EXPECT_EQ(zelwyn::outbox_trim_ids({{1, recent, 60}, {2, recent, 60}, {3, recent, 60}}, now, 30, 100),
              (std::vector<std::int64_t>{1, 2}));
    // Both rows fit by size, but the one 31 days old goes for its age, even though it isn't first
    // in the list.
    EXPECT_EQ(zelwyn::outbox_trim_ids({{2, recent, 10}, {1, zelwyn::rfc3339(now - 31 * 86'400), 10}}, now, 30, 100),
              (std::vector<std::int64_t>{1}));
    // A time that can't be read doesn't count as old, so the row stays.
    EXPECT_TRUE(zelwyn::outbox_trim_ids({{1, "whenever", 10}}, now, 30, 100).empty());
}

// Answers how many seconds the relay's clock is ahead of the given time, here 08:49:37 GMT on that
// day: 08:50:00 is 23 ahead. The same wall time at +0100 is an hour earlier in GMT, so -3600. An
// unreadable date gives no value, which is not the same as a difference of 0.
TEST(AgentWire, RelayDate) {
    EXPECT_EQ(zelwyn::parse_relay_date("Sun, 06 Nov 1994 08:50:00 GMT", 784111777), 23);
    EXPECT_EQ(zelwyn::parse_relay_date(" Sun, 06 Nov 1994 08:49:37 +0100 ", 784111777), -3600);
    EXPECT_FALSE(zelwyn::parse_relay_date("yesterday", 784111777));
}

}  // namespace
}  // namespace tapfold::test
