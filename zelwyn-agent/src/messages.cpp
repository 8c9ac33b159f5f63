/*
 * Builds the JSON bodies for checking in and registering, and turns HTTP answers into typed
 * replies. Outbox rows pass through outbound_item into build_checkin_body; the answer goes to
 * parse_checkin_reply, which chooses by status and hands each listed instruction to
 * read_instruction. Unreadable JSON becomes null, so the status still decides the kind of reply.
 * Apart from that path, outbox_trim_ids picks the rows to drop by age and total size, and leaves
 * the deleting to its caller.
 */
#include "messages.hpp"

#include <algorithm>
#include <limits>

#include "wire.hpp"

namespace zelwyn {
namespace {

using json = nlohmann::json;

// A body that isn't JSON, or nests too deep to read, counts as null.
json parse_or_null(const std::string& text) {
    auto value = read_json(text);
    if (value.is_discarded()) return nullptr;
    return value;
}

// Unsigned is tested first, because is_number_integer is true for unsigned values as well and one
// above the int64 maximum would come out negative. Fractions and strings give nothing.
std::optional<std::uint64_t> non_negative(const json& doc, const char* key) {
    if (!doc.is_object() || !doc.contains(key)) return std::nullopt;
    const auto& v = doc.at(key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

// A row whose data can't be read is still sent, with null as its data.
OutboundItem outbound_item(const OutboxRow& row) { return {row.at, parse_or_null(row.data), row.kind}; }

std::string build_checkin_body(std::uint64_t seq, std::string_view version, const Heartbeat& heartbeat,
                               const std::vector<OutboundItem>& items, const std::vector<std::string>& done) {
    // Starts as an object so that a heartbeat with no fields set is sent as {} and not null; unset
    // fields are left out.
    json beat = json::object();
    if (heartbeat.db_bytes) beat["db_bytes"] = *heartbeat.db_bytes;
    if (heartbeat.devices_today) beat["devices_today"] = std::max<std::int64_t>(*heartbeat.devices_today, 0);
    if (heartbeat.disk_free_bytes) beat["disk_free_bytes"] = *heartbeat.disk_free_bytes;
    if (heartbeat.errors_24h) beat["errors_24h"] = std::max<std::int64_t>(*heartbeat.errors_24h, 0);
    if (heartbeat.last_backup_at) beat["last_backup_at"] = *heartbeat.last_backup_at;
    json list = json::array();
    for (const auto& item : items) list.push_back({{"at", item.at}, {"data", item.data}, {"kind", item.kind}});
    json body = {{"done", done}, {"heartbeat", beat}, {"items", list}, {"seq", seq}, {"version", clip_text(version, 32)}};
    return compact_json(body);
}

std::string build_register_body(std::string_view install_id, std::string_view product, std::string_view public_key,
                                std::string_view site_name, std::string_view version) {
    return compact_json({{"install_id", install_id},
                         {"product", product},
                         {"public_key", public_key},
                         {"site_name", clip_text(site_name, 110)},
                         {"version", clip_text(version, 32)}});
}

std::string reply_error_text(const std::string& body, int status) {
    const auto doc = parse_or_null(body);
    if (doc.is_object() && doc.contains("error") && doc.at("error").is_string())
        return clip_text(doc.at("error").get<std::string>(), 300);
    return clip_text("HTTP " + std::to_string(status), 300);
}

// Takes an object or an array of id, kind, data and expires_at, the last two optional: ["a1",
// "logs.send"] leaves data null and no expiry.
std::optional<Instruction> read_instruction(const json& value) {
    json id, kind, data, expires;
    if (value.is_object()) {
        if (!value.contains("id") || !value.contains("kind")) return std::nullopt;
        id = value.at("id");
        kind = value.at("kind");
        if (value.contains("data")) data = value.at("data");
        if (value.contains("expires_at")) expires = value.at("expires_at");
    } else if (value.is_array() && value.size() >= 2 && value.size() <= 4) {
        id = value[0];
        kind = value[1];
        if (value.size() > 2) data = value[2];
        if (value.size() > 3) expires = value[3];
    } else {
        return std::nullopt;
    }
    if (!id.is_string() || !kind.is_string()) return std::nullopt;
    Instruction out{id.get<std::string>(), kind.get<std::string>(), data, std::nullopt};
    if (expires.is_number_integer()) {
        // A larger value would turn negative in the int64 conversion below, so the whole
        // instruction is refused, as it is for an expiry that is a string or a fraction.
        if (expires.is_number_unsigned() &&
            expires.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        out.expires_at = std::to_string(expires.get<std::int64_t>());
    } else if (!expires.is_null()) {
        return std::nullopt;
    }
    return out;
}

CheckinReply parse_checkin_reply(int status, const std::string& body) {
    const auto doc = parse_or_null(body);
    CheckinReply reply;
    if (status == 200 || status == 201) {
        reply.kind = CheckinReply::Kind::accepted;
        // A malformed instruction is skipped and the others are kept; an accepted reply with an
        // unreadable body just has none.
        if (doc.is_object() && doc.contains("instructions") && doc.at("instructions").is_array())
            for (const auto& element : doc.at("instructions"))
                if (auto instruction = read_instruction(element)) reply.instructions.push_back(std::move(*instruction));
    } else if (status == 401) {
        reply.kind = CheckinReply::Kind::unauthorized;
        reply.error = reply_error_text(body, status);
    } else if (status == 409 && non_negative(doc, "last_seq")) {
        // A 409 without a usable last_seq falls through to the last branch, which sets the error
        // text and leaves the kind at its default.
        reply.kind = CheckinReply::Kind::seq_conflict;
        reply.last_seq = *non_negative(doc, "last_seq");
    } else if (status == 429) {
        reply.kind = CheckinReply::Kind::retry_later;
        const auto after = non_negative(doc, "retry_after");
        // A retry_after of 0 gives 1 and 7200 gives 3600; without one the wait is 300 seconds.
        reply.seconds = after ? static_cast<std::int64_t>(std::clamp<std::uint64_t>(*after, 1, 3600)) : 300;
    } else {
        reply.error = reply_error_text(body, status);
    }
    return reply;
}

RegisterReply parse_register_reply(int status, const std::string& body) {
    if (status == 200 || status == 201) return {RegisterReply::Kind::registered, 0, {}};
    if (status == 409) return {RegisterReply::Kind::conflict, 0, reply_error_text(body, status)};
    if (status == 429) return {RegisterReply::Kind::retry_later, 3600, {}};
    return {RegisterReply::Kind::failed, 0, reply_error_text(body, status)};
}

// Picks rows older than the given days, then the lowest ids of the rest until their sizes fit the
// limit. With a limit of 100 and sizes 60, 50 and 30, the total of 140 drops to 80 after the
// first, and the other two stay.
std::vector<std::int64_t> outbox_trim_ids(std::vector<OutboxSize> rows, std::int64_t now, std::int64_t days,
                                          std::int64_t limit) {
    std::ranges::sort(rows, {}, &OutboxSize::id);
    const std::int64_t cutoff = now - days * 86'400;
    std::vector<std::int64_t> picked;
    std::vector<const OutboxSize*> kept;
    std::int64_t total = 0;
    for (const auto& row : rows) {
        const auto at = parse_rfc3339(row.at);
        // A row exactly at the cutoff is kept, and so is one whose time can't be read; those can
        // still go by size.
        if (at && *at < cutoff) {
            picked.push_back(row.id);
        } else {
            // Points into rows, which must not be sorted or resized from here on.
            kept.push_back(&row);
            total += row.size;
        }
    }
    for (std::size_t i = 0; total > limit && i < kept.size(); ++i) {
        picked.push_back(kept[i]->id);
        total -= kept[i]->size;
    }
    return picked;
}

}  // namespace zelwyn
