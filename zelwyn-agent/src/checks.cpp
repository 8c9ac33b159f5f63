/*
 * Builds check results, and turns check levels into words and fix kinds into words and back. The
 * functions that add advice or a fix take a result by value and hand back the changed one, so
 * calls can be nested.
 */
#include <array>

#include "host.hpp"

namespace zelwyn {
namespace {

// Indexed by the number of a FixKind in both directions, so the order here must follow the
// enumerators' values.
constexpr std::array<std::string_view, 6> kFixKinds = {"fix.backup_now", "fix.prune_backups", "fix.tidy_db",
                                                       "fix.restart_server", "fix.admin_recovery", "update.rollback"};

}  // namespace

std::string_view level_text(CheckLevel level) {
    switch (level) {
        case CheckLevel::ok: return "ok";
        case CheckLevel::warn: return "warn";
        case CheckLevel::bad: return "bad";
    }
    // Reached only by a value outside the cases above, which is reported as bad.
    return "bad";
}

CheckResult check_result(CheckLevel level, std::string_view value, std::string_view found) {
    return {level, std::string(value), std::string(found), std::nullopt, std::nullopt};
}

CheckResult check_result_owned(CheckLevel level, std::string value, std::string_view found) {
    return {level, std::move(value), std::string(found), std::nullopt, std::nullopt};
}

CheckResult check_advice(CheckResult result, std::string_view advice) {
    result.advice = std::string(advice);
    return result;
}

std::string_view fix_kind_text(FixKind kind) { return kFixKinds[static_cast<std::size_t>(kind)]; }

std::optional<FixKind> fix_kind_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kFixKinds.size(); ++i)
        if (kFixKinds[i] == text) return static_cast<FixKind>(i);
    return std::nullopt;
}

CheckResult check_with_fix(CheckResult result, FixKind kind) {
    result.fix = std::string(fix_kind_text(kind));
    return result;
}

}  // namespace zelwyn
