#pragma once
// What the agent says to the relay and how it reads the answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.hpp"

namespace zelwyn {

struct OutboundItem {
    std::string at;
    nlohmann::json data;
    std::string kind;
};
OutboundItem outbound_item(const OutboxRow& row);

std::string build_checkin_body(std::uint64_t seq, std::string_view version, const Heartbeat& heartbeat,
                               const std::vector<OutboundItem>& items, const std::vector<std::string>& done);
std::string build_register_body(std::string_view install_id, std::string_view product, std::string_view public_key,
                                std::string_view site_name, std::string_view version);

struct CheckinReply {
    enum class Kind { accepted, retry_later, seq_conflict, unauthorized, failed };
    Kind kind = Kind::failed;
    std::vector<Instruction> instructions;
    std::int64_t seconds = 0;
    std::uint64_t last_seq = 0;
    std::string error;
};
CheckinReply parse_checkin_reply(int status, const std::string& body);

struct RegisterReply {
    enum class Kind { registered, conflict, retry_later, failed };
    Kind kind = Kind::failed;
    std::int64_t seconds = 0;
    std::string error;
};
RegisterReply parse_register_reply(int status, const std::string& body);

std::string reply_error_text(const std::string& body, int status);
std::optional<Instruction> read_instruction(const nlohmann::json& value);
// Ids of outbox rows to delete: those older than the days, then the oldest beyond the size.
std::vector<std::int64_t> outbox_trim_ids(std::vector<OutboxSize> rows, std::int64_t now, std::int64_t days,
                                          std::int64_t limit);

}  // namespace zelwyn
