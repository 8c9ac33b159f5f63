#pragma once
// Taking people in at the gate, paid or free, and voiding an entry. Both answer the gate's
// view of the entry's night.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "auth/approval.hpp"
#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "orders/tender.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The entry's own keys; the tender (MoneyIn) stands beside them in the same body.
struct EntryInput {
    std::int64_t people = 0;
    std::optional<std::int64_t> event_id;
    bool free = false;
    std::string reason;
    std::optional<Approval> approval;
    std::optional<std::string> client_ref;  // a resend under the same reference writes nothing
    static constexpr std::string_view record_name = "EntryInput";
    static constexpr auto fields = std::tuple{
        field("people", &EntryInput::people),
        field("eventId", &EntryInput::event_id),
        field("free", &EntryInput::free, or_default),
        field("reason", &EntryInput::reason, or_default),
        field("approval", &EntryInput::approval),
        field("clientRef", &EntryInput::client_ref),
    };
};

struct VoidEntryInput {
    std::string reason;
    static constexpr std::string_view record_name = "VoidEntryInput";
    static constexpr auto fields = std::tuple{field("reason", &VoidEntryInput::reason)};
};

// The tender of a FREE entry: nothing paid, the note of why (its first 120 characters).
Tender free_door_entry(std::string_view text);
// " (t)" for a text t; none stays none.
std::optional<std::string> bracketed_suffix(const std::optional<std::string>& text);

// POST /api/door/entries
Result<Json> post_door_entries(ServerState& state, const Actor& actor, const HttpRequest& request,
                               const EntryInput& in, const MoneyIn& money);
// POST /api/door/entries/:id/void
Result<Json> post_door_entries_by_id_void(ServerState& state, const Actor& actor, std::int64_t id,
                                          const VoidEntryInput& in);

}  // namespace tapfold::server::api
