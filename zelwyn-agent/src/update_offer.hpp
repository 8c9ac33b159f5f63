#pragma once
// Update offers from the maker: their checks, and whether one replaces the offer that waits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.hpp"

namespace zelwyn {

struct Offer {
    std::string version;
    std::string url;
    std::string signature;
    std::string sha256;
    std::uint64_t size = 0;
    std::string notes;
    bool changes_database = false;
    bool rollback = false;
};

nlohmann::ordered_json offer_json(const Offer& offer);
std::optional<Offer> offer_from_json(const nlohmann::json& j);

enum class VersionOrder { less, equal, greater, not_comparable };
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text);
VersionOrder compare_versions(std::string_view a, std::string_view b);

// The offer of an "update.available" or "update.rollback" instruction, or why it is refused.
Outcome<Offer> check_update_offer(std::string_view kind, const nlohmann::json& data);

struct Judgement {
    enum class Kind { take, withdraw, ignore };
    Kind kind = Kind::take;
    std::string reason;  // ignore
};
Judgement judge_update_offer(const Offer& offer, std::string_view running, const std::optional<Offer>& pending);

}  // namespace zelwyn
