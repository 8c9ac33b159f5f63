// Signed fix tokens: every refusal in its fixed order, and the tokens that pass.
#include <gtest/gtest.h>
#include <sodium.h>

#include "fix_token.hpp"
#include "fixes/fix_support.hpp"

namespace tapfold::test {
namespace {

using zelwyn::FixVerdict;
using PlainJson = nlohmann::json;

// Passed to the checker as the current time, so the verdicts don't depend on the day the tests
// run.
constexpr std::int64_t kNow = 1'780'000'000;
// 7 days of 86,400 seconds, the furthest a token's issue time may lie from now in either
// direction.
constexpr std::int64_t kWeek = 604'800;

// A payload that passes as it stands, so a case can change one field and know that this field
// caused the verdict.
PlainJson payload(const std::string& kind = "fix.backup_now", PlainJson params = PlainJson::object()) {
    return {{"v", 1}, {"id", "fix-00000001"}, {"install", kInstall}, {"kind", kind}, {"issued", kNow}, {"params", params}};
}

std::string signed_with(PlainJson p) { return sign_token(p.dump()); }

// The token with its payload part swapped, keeping the first signature.
std::string with_payload(const std::string& token, const std::string& new_payload) {
    const auto a = token.find('.'), b = token.rfind('.');
    // The first piece keeps its dot and the last starts with one, so only the middle part changes.
    return token.substr(0, a + 1) + b64url(new_payload) + token.substr(b);
}

PlainJson with(PlainJson p, const std::string& key, PlainJson value) {
    // A null value removes the key, except for params, which stays in the payload as null.
    if (value.is_null() && key != "params") p.erase(key);
    else p[key] = value;
    return p;
}

// The key and the done list have defaults, so a row of three values is checked with the right key
// and no earlier fixes.
struct Case {
    std::string name;
    std::string token;
    std::optional<FixVerdict> verdict;  // none: accepted
    std::string key = fix_public_key();
    zelwyn::DoneList done = {};
};

// A row with two things wrong shows which check comes first. A text that isn't a token gets
// notAFix even with a bad key, so the shape is checked before the key. A payload that can't be
// decoded is damaged, not notOurs, though the signature beside it was made for another payload.
std::vector<Case> cases() {
    const auto good = signed_with(payload());
    const auto sig_part = good.substr(good.rfind('.') + 1);
    // A signature made over the payload's base64url text instead of its bytes.
    const auto text_signed = [&] {
        const auto body = payload().dump();
        const auto over_text = sign_token(b64url(body));  // signs "ZFX1." + base64url text
        // Well formed in every part, so only the signature check can refuse it.
        return "ZFX1." + b64url(body) + over_text.substr(over_text.rfind('.'));
    }();
    // Limits are tested on both sides: keep 365 passes and 366 doesn't; 604,800 seconds from now
    // passes and 604,801 doesn't. Whole numbers written as 1.0 or 7.0 count as integers, but the
    // same numbers as text are refused. A signature of 64 bytes takes 86 characters, so cutting
    // two leaves 63 bytes, which is damaged before any key is tried on it.
    return {
        {"good", good, std::nullopt},
        {"good across lines", good.substr(0, 20) + "\n  " + good.substr(20) + "\n", std::nullopt},
        {"lower-case prefix", "zfx1" + good.substr(4), FixVerdict::notAFix},
        {"two parts", good.substr(0, good.rfind('.')), FixVerdict::notAFix},
        {"empty", "", FixVerdict::notAFix},
        {"padded signature", good + "==", FixVerdict::damaged},
        {"plus in payload", "ZFX1.ab+c." + sig_part, FixVerdict::damaged},
        {"short signature", good.substr(0, good.size() - 2), FixVerdict::damaged},
        {"empty payload", "ZFX1.." + sig_part, FixVerdict::damaged},
        {"signed over the wrong text", text_signed, FixVerdict::notOurs},
        {"payload changed after signing", with_payload(good, with(payload(), "id", "fix-00000002").dump()), FixVerdict::notOurs},
        {"bad key", good, FixVerdict::badPublicKey, "not-hex"},
        {"bad key, not a fix", "nope", FixVerdict::notAFix, "not-hex"},
        {"v 2", signed_with(with(payload(), "v", 2)), FixVerdict::newer},
        {"v as text", signed_with(with(payload(), "v", "1")), FixVerdict::newer},
        {"v 1.0", signed_with(with(payload(), "v", 1.0)), std::nullopt},
        {"issued -1", signed_with(with(payload(), "issued", -1)), FixVerdict::damaged},
        {"issued with a half", signed_with(with(payload(), "issued", kNow + 0.5)), FixVerdict::damaged},
        {"id of 7", signed_with(with(payload(), "id", "abcdefg")), FixVerdict::damaged},
        {"id with a dot", signed_with(with(payload(), "id", "fix.00000001")), FixVerdict::damaged},
        {"kind in another case", signed_with(payload("fix.Backup_now")), FixVerdict::unknownKind},
        {"params missing", signed_with(with(payload(), "params", nullptr)), FixVerdict::damaged},
        {"backup with a param", signed_with(payload("fix.backup_now", {{"keep", 7}})), FixVerdict::damaged},
        {"keep 365", signed_with(payload("fix.prune_backups", {{"keep", 365}})), std::nullopt},
        {"keep 7.0", signed_with(payload("fix.prune_backups", {{"keep", 7.0}})), std::nullopt},
        {"keep 366", signed_with(payload("fix.prune_backups", {{"keep", 366}})), FixVerdict::damaged},
        {"keep as text", signed_with(payload("fix.prune_backups", {{"keep", "7"}})), FixVerdict::damaged},
        {"code with O", signed_with(payload("fix.admin_recovery", {{"code", "ABCDEFGHJKMNPQRO"}})), FixVerdict::damaged},
        {"code good", signed_with(payload("fix.admin_recovery", {{"code", "ABCDEFGHJKMNPQRS"}})), std::nullopt},
        {"rollback to 00.4.10", signed_with(payload("update.rollback", {{"to", "00.4.10"}})), std::nullopt},
        {"rollback to 0.4", signed_with(payload("update.rollback", {{"to", "0.4"}})), FixVerdict::damaged},
        {"another install", signed_with(with(payload(), "install", "install-0002")), FixVerdict::otherInstall},
        {"reused id", good, FixVerdict::alreadyDone, fix_public_key(), {{"fix-00000001", kNow - 10}}},
        {"issued exactly 7 days ago", signed_with(with(payload(), "issued", kNow - kWeek)), std::nullopt},
        {"issued 7 days and a second ago", signed_with(with(payload(), "issued", kNow - kWeek - 1)), FixVerdict::outOfDate},
        {"issued exactly 7 days ahead", signed_with(with(payload(), "issued", kNow + kWeek)), std::nullopt},
        {"issued 7 days and a second ahead", signed_with(with(payload(), "issued", kNow + kWeek + 1)), FixVerdict::outOfDate},
    };
}

TEST(FixTokens, EachTokenGetsItsVerdict) {
    for (const auto& c : cases()) {
        // Puts the row's name in the failure message. The ASSERTs below end the whole test, so
        // rows after a failed one aren't tried.
        SCOPED_TRACE(c.name);
        const auto got = zelwyn::check_fix_instruction(c.token, c.key, kInstall, kNow, c.done);
        if (!c.verdict) {
            // The message is only built when the check fails, and then a verdict is there to get;
            // on an accepted token the get would throw.
            ASSERT_TRUE(std::holds_alternative<zelwyn::FixPayload>(got))
                << zelwyn::verdict_name(std::get<FixVerdict>(got));
        } else {
            ASSERT_TRUE(std::holds_alternative<FixVerdict>(got));
            // Compared by name so that a failure prints words that can be read.
            EXPECT_EQ(zelwyn::verdict_name(std::get<FixVerdict>(got)), zelwyn::verdict_name(*c.verdict));
        }
    }
}

TEST(FixTokens, AcceptedTokenCarriesItsFacts) {
    const auto got = zelwyn::check_fix_instruction(signed_with(payload("fix.prune_backups", {{"keep", 7.0}})), fix_public_key(),
                                                   kInstall, kNow, {});
    // Throws if the token was refused, which fails the test. The reference points into got, which
    // has to stay alive.
    const auto& fix = std::get<zelwyn::FixPayload>(got);
    EXPECT_EQ(fix.id, "fix-00000001");
    EXPECT_EQ(fix.kind, zelwyn::FixKind::prune_backups);
    EXPECT_EQ(fix.issued, kNow);
    // The 7.0 that was sent comes out as the integer 7, so the text of the params doesn't depend
    // on how the number was written.
    EXPECT_EQ(zelwyn::fix_params_json(fix.params).dump(), R"({"keep":7})");
}

}  // namespace
}  // namespace tapfold::test
