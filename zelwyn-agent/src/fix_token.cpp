/*
 * Decides whether a signed fix token may be accepted, and reports the first check that fails as
 * its verdict. verify_fix_token covers what the token alone can show: shape, signature, format
 * version and parameters. check_fix_instruction then adds what depends on this install: its id,
 * the fixes already done and the clock. No state is kept here, so the caller must record an
 * accepted id in the done list, or the same token would pass again.
 */
#include "fix_token.hpp"

#include <sodium.h>

#include <cmath>

#include "agent_text.hpp"

namespace zelwyn {
namespace {

constexpr std::string_view kPrefix = "ZFX1";
constexpr std::int64_t kWindow = 604'800;  // 7 days either way
// This lies below 2^53, so each whole double under the limit is exact and converts to an integer
// without loss.
constexpr double kWholeLimit = 9e15;

bool ident_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A JSON number with a whole value below 9e15 in size.
std::optional<std::int64_t> whole_number(const nlohmann::json& v) {
    // Both spellings of a whole number are taken: 30 and 30.0 give 30, while 30.5 gives none.
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u >= 9'000'000'000'000'000ULL) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        const auto i = v.get<std::int64_t>();
        if (i <= -9'000'000'000'000'000LL || i >= 9'000'000'000'000'000LL) return std::nullopt;
        return i;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The size is checked before the cast, since converting a double outside the integer's
        // range is undefined.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= kWholeLimit) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Demands exactly one member, so an extra or misspelt parameter refuses the fix instead of being
// ignored.
bool only_key(const nlohmann::json& params, const char* key) { return params.size() == 1 && params.contains(key); }

}  // namespace

std::string_view verdict_name(FixVerdict verdict) {
    switch (verdict) {
        case FixVerdict::notAFix: return "notAFix";
        case FixVerdict::damaged: return "damaged";
        case FixVerdict::notOurs: return "notOurs";
        case FixVerdict::newer: return "newer";
        case FixVerdict::unknownKind: return "unknownKind";
        case FixVerdict::otherInstall: return "otherInstall";
        case FixVerdict::alreadyDone: return "alreadyDone";
        case FixVerdict::outOfDate: return "outOfDate";
        case FixVerdict::badPublicKey: return "badPublicKey";
    }
    return "damaged";
}

std::string_view verdict_text(FixVerdict verdict) {
    switch (verdict) {
        case FixVerdict::notAFix: return "that isn't a Zelwyn fix";
        case FixVerdict::damaged: return "the fix is damaged";
        case FixVerdict::notOurs: return "this fix was not made by Zelwyn";
        case FixVerdict::newer: return "this fix is for a newer version of the app";
        case FixVerdict::unknownKind: return "this app doesn't know that fix";
        case FixVerdict::otherInstall: return "this fix is for another install";
        case FixVerdict::alreadyDone: return "this fix was already used";
        case FixVerdict::outOfDate: return "this fix is out of date (or this PC's clock is wrong)";
        case FixVerdict::badPublicKey: return "this app's key for checking fixes isn't valid";
    }
    return "the fix is damaged";
}

std::optional<FixKind> parse_fix_kind(std::string_view text) { return fix_kind_from_text(text); }

bool check_token_ident(std::string_view text) {
    if (text.size() < 8 || text.size() > 64) return false;
    for (char c : text)
        if (!ident_char(c)) return false;
    return true;
}

bool check_version_text(std::string_view text) {
    int runs = 0;
    std::size_t run = 0;
    for (char c : text) {
        if (c == '.') {
            if (run == 0) return false;
            ++runs;
            run = 0;
        } else if (c >= '0' && c <= '9') {
            ++run;
        } else {
            return false;
        }
    }
    return run > 0 && runs == 2;
}

// Takes the bare code in capitals. The form with dashes that group_code makes is refused, as are
// I, L, O and U, which the workflow's code alphabet leaves out.
bool check_reset_code(std::string_view text) {
    if (text.size() != 16) return false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U';
        if (!digit && !letter) return false;
    }
    return true;
}

// A token without params arrives here as null and is refused, so even kinds that take no
// parameters need an empty object. Stored fixes pass through here again before they run.
std::optional<FixParams> check_fix_params(FixKind kind, const nlohmann::json& params) {
    if (!params.is_object()) return std::nullopt;
    FixParams out;
    switch (kind) {
        case FixKind::backup_now:
        case FixKind::tidy_db:
        case FixKind::restart_server:
            if (!params.empty()) return std::nullopt;
            return out;
        case FixKind::prune_backups: {
            if (!only_key(params, "keep")) return std::nullopt;
            const auto keep = whole_number(params["keep"]);
            if (!keep || *keep < 1 || *keep > 365) return std::nullopt;
            out.keep = static_cast<std::uint32_t>(*keep);
            return out;
        }
        case FixKind::admin_recovery:
            if (!only_key(params, "code") || !params["code"].is_string()) return std::nullopt;
            if (!check_reset_code(params["code"].get_ref<const std::string&>())) return std::nullopt;
            out.code = params["code"].get<std::string>();
            return out;
        case FixKind::update_rollback:
            if (!only_key(params, "to") || !params["to"].is_string()) return std::nullopt;
            if (!check_version_text(params["to"].get_ref<const std::string&>())) return std::nullopt;
            out.to = params["to"].get<std::string>();
            return out;
    }
    return std::nullopt;
}

// The inverse of check_fix_params: what it writes for a checked fix must pass that check again
// when the waiting fix is read back.
nlohmann::json fix_params_json(const FixParams& params) {
    nlohmann::json out = nlohmann::json::object();
    if (params.keep) out["keep"] = *params.keep;
    if (params.to) out["to"] = *params.to;
    if (params.code) out["code"] = *params.code;
    return out;
}

Verdicted<FixPayload> verify_fix_token(std::string_view token_text, std::string_view public_key_hex) {
    // The parts below are views into this string, so it has to stay unchanged until they are
    // decoded.
    const std::string token = strip_space(token_text);
    std::vector<std::string_view> parts;
    std::string_view rest = token;
    // Splits at every dot and keeps empty parts: "ZFX1.a." gives three parts, the last one empty,
    // and is left for the decoding checks to refuse.
    while (true) {
        const auto dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() != 3 || parts[0] != kPrefix) return FixVerdict::notAFix;
    const auto payload = base64url_decode(parts[1]);
    const auto signature = base64url_decode(parts[2]);
    if (!payload || !signature) return FixVerdict::damaged;
    // The verify call takes no signature length and reads a fixed number of bytes, so a shorter
    // signature must be stopped here.
    if (payload->empty() || signature->size() != crypto_sign_BYTES) return FixVerdict::damaged;
    const auto key = parse_public_key(public_key_hex);
    if (!key) return FixVerdict::badPublicKey;

    // Rebuilds what was signed: the prefix, a dot and the decoded payload bytes, not their base64
    // text.
    std::vector<std::uint8_t> message(kPrefix.begin(), kPrefix.end());
    message.push_back('.');
    message.insert(message.end(), payload->begin(), payload->end());
    // A negative result is the only failure; a repeated call returns 1. If the library can't
    // start, the token is refused as unverified.
    if (sodium_init() < 0) return FixVerdict::notOurs;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()), message.data(), message.size(), key->data()) != 0)
        return FixVerdict::notOurs;

    // The payload is parsed only after its signature holds, so the JSON reader sees nothing
    // unsigned.
    const auto body = read_json(*payload);
    if (body.is_discarded() || !body.is_object()) return FixVerdict::damaged;
    // The version comes before the other members, so a later format with different members is
    // reported as newer and not as damaged. Both 1 and 1.0 pass.
    if (!body.contains("v") || !body["v"].is_number() || body["v"].get<double>() != 1.0) return FixVerdict::newer;
    // The pointers lead into body. The payload returned at the end holds copies, so nothing
    // outlives it.
    const auto text_of = [&](const char* key) -> const std::string* {
        return body.contains(key) && body[key].is_string() ? &body[key].get_ref<const std::string&>() : nullptr;
    };
    const auto* id = text_of("id");
    const auto* install = text_of("install");
    const auto* kind_text = text_of("kind");
    const auto issued = body.contains("issued") ? whole_number(body["issued"]) : std::nullopt;
    if (!id || !check_token_ident(*id) || !install || !check_token_ident(*install) || !kind_text || !issued || *issued < 0)
        return FixVerdict::damaged;
    const auto kind = parse_fix_kind(*kind_text);
    if (!kind) return FixVerdict::unknownKind;
    const auto params = check_fix_params(*kind, body.contains("params") ? body["params"] : nlohmann::json());
    if (!params) return FixVerdict::damaged;
    return FixPayload{*id, *install, *kind, *issued, *params};
}

Verdicted<FixPayload> check_fix_instruction(std::string_view token, std::string_view public_key_hex,
                                            std::string_view install_id, std::int64_t now, const DoneList& done) {
    auto verified = verify_fix_token(token, public_key_hex);
    if (std::holds_alternative<FixVerdict>(verified)) return verified;
    const auto& fix = std::get<FixPayload>(verified);
    // The order decides which reason is reported: an old token that was already used reads as
    // alreadyDone, not as outOfDate.
    if (fix.install != install_id) return FixVerdict::otherInstall;
    for (const auto& [id, at] : done)
        if (id == fix.id) return FixVerdict::alreadyDone;
    // Subtracts the smaller from the larger, so a clock running behind is treated like one running
    // ahead. A fix issued at 1,000,000 is still taken at 1,604,800, exactly 604,800 seconds later,
    // and refused one second after that.
    const auto distance = fix.issued > now ? fix.issued - now : now - fix.issued;
    if (distance > kWindow) return FixVerdict::outOfDate;
    return verified;
}

// Passes on the kind and the number of backups to keep. The reset code and the rollback version
// are dealt with in the workflow and don't reach the Host this way.
Fix host_fix(const FixPayload& payload) {
    Fix fix;
    fix.kind = payload.kind;
    if (payload.params.keep) fix.keep = *payload.params.keep;
    return fix;
}

}  // namespace zelwyn
