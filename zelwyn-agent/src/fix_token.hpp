#pragma once
// Signed fix tokens: "ZFX1.{payload}.{signature}", the payload a JSON object signed with the
// maker's Ed25519 fix key over "ZFX1." and the payload's bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.hpp"
#include "wire.hpp"

namespace zelwyn {

// Why a token is refused; the name goes out as `refused`, the text as the summary.
enum class FixVerdict { notAFix, damaged, notOurs, newer, unknownKind, otherInstall, alreadyDone, outOfDate, badPublicKey };
std::string_view verdict_name(FixVerdict verdict);
std::string_view verdict_text(FixVerdict verdict);

struct FixParams {
    std::optional<std::uint32_t> keep;  // prune_backups
    std::optional<std::string> code;    // admin_recovery
    std::optional<std::string> to;      // update.rollback
};

struct FixPayload {
    std::string id;
    std::string install;
    FixKind kind = FixKind::backup_now;
    std::int64_t issued = 0;
    FixParams params;
};

// The fix ids accepted on this install with the second each was accepted.
using DoneList = std::vector<std::pair<std::string, std::int64_t>>;

template <class T>
using Verdicted = std::variant<T, FixVerdict>;

std::optional<FixKind> parse_fix_kind(std::string_view text);
bool check_token_ident(std::string_view text);
bool check_version_text(std::string_view text);
bool check_reset_code(std::string_view text);
std::optional<FixParams> check_fix_params(FixKind kind, const nlohmann::json& params);
nlohmann::json fix_params_json(const FixParams& params);

Verdicted<FixPayload> verify_fix_token(std::string_view token, std::string_view public_key_hex);
Verdicted<FixPayload> check_fix_instruction(std::string_view token, std::string_view public_key_hex,
                                            std::string_view install_id, std::int64_t now, const DoneList& done);

// What the application's Host runs for a verified fix.
Fix host_fix(const FixPayload& payload);

}  // namespace zelwyn
