#pragma once
// The client's reference sent with a money write, read the one way every area reads it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The longest reference a client may send, in bytes once trimmed.
inline constexpr std::size_t kLongestClientRef = 80;
// The longest reference a device may ask about (and so close): the client's own are at most 64.
inline constexpr std::size_t kLongestAskedClientRef = 64;
// How long a closed reference is kept: far longer than any request can arrive late, and than
// a device keeps a write it has no answer for.
inline constexpr int kClosedClientRefDays = 3;
// How many references one person may close in a day, across all their sessions (a PIN opens any
// number of them): far above any night's lost answers, and a bound on what one account can make
// the database keep.
inline constexpr std::int64_t kClosedClientRefsPerPersonDay = 1000;

// The trimmed reference; none for none or one that is only white space; BadRequest "that
// request reference is too long" past 80 bytes.
Result<std::optional<std::string>> checked_client_ref(const std::optional<std::string>& ref);

// A body that carries only the reference, beside a write's other fields or alone: a resent
// write is answered, not done again. Routes that take it alone take no body otherwise, so a
// request without one is a request without a reference.
struct ClientRefInput {
    std::optional<std::string> client_ref;
    static constexpr std::string_view record_name = "ClientRefInput";
    static constexpr bool body_may_be_empty = true;
    static constexpr auto fields = std::tuple{field("clientRef", &ClientRefInput::client_ref)};
};

// Whether a write sent under this reference (trimmed) was recorded, whichever kind it was:
// a bill's write, a deposit, a gate entry or a kept write outside a bill.
Result<bool> client_ref_recorded(db::Connection& conn, const std::optional<std::string>& ref);

// BadRequest "that request reference was already used for something else": the reference was
// recorded by another kind of write.
Error reference_used_elsewhere();

// The id a write of one of `kinds` recorded with the reference (given trimmed), read by `sql`
// ("SELECT kind, id FROM … WHERE ref = ?1"); none when nothing there recorded it and no other
// write did either. A reference another kind of write recorded is refused.
Result<std::optional<std::int64_t>> find_ref_of_kinds(db::Connection& conn, std::string_view sql, std::string_view ref,
                                                      std::initializer_list<std::string_view> kinds);

// BadRequest "that request reference was already used for something else" when any write
// recorded this reference (given trimmed). A write that found none of its own kind under it calls
// this before it goes on: a reference is one write's, whichever kind (a bill's write, a
// deposit, a gate entry, a kept write), so the earlier write stays the one a device asking
// about it is told of.
Result<void> refuse_client_ref_of_another_write(db::Connection& conn, std::string_view ref);

// The kinds of write outside a bill kept under their reference (`kept_writes`).
inline constexpr std::string_view kDeliveryWrite = "delivery";
inline constexpr std::string_view kTransferWrite = "transfer";
inline constexpr std::string_view kCountWrite = "count";
inline constexpr std::string_view kWasteWrite = "waste";
inline constexpr std::string_view kDrawerOpenWrite = "drawer.open";
inline constexpr std::string_view kCashUpWrite = "drawer.close";
inline constexpr std::string_view kDepositVoidWrite = "deposit.void";
inline constexpr std::string_view kReservationWrite = "reservation";
inline constexpr std::string_view kEventWrite = "event";

// The row a write of this kind made or changed under this reference (trimmed): a resend is
// answered from it and writes nothing. None for no reference or one never seen; BadRequest
// "that request reference was already used for something else" when another kind of write
// recorded it, kept here or not (a payment, a deposit, a gate entry).
Result<std::optional<std::int64_t>> find_kept_write(db::Connection& conn, const std::optional<std::string>& ref,
                                                    std::string_view kind);

// Keeps the reference (trimmed; none or empty keeps nothing) with the row the write made or
// changed, in the write's transaction after its work; a reference the device was told was not
// recorded is refused ("arrived too late"), and so the whole write with it.
Result<void> keep_write(db::Connection& conn, const std::optional<std::string>& ref, std::string_view kind,
                        std::int64_t made_id);

// BadRequest when a device was already told this reference (trimmed) was not recorded: a
// request that arrives that late must write nothing, or the device's "it didn't go through"
// would turn false and its retry would take the money twice. Called before a reference is
// recorded, inside the write's transaction.
Result<void> refuse_closed_client_ref(db::Connection& conn, std::string_view ref);

// GET /api/client-refs/:ref: {recorded}. A device whose write got no answer asks this once the
// main PC answers again, to tell the person whether it went through before they try again.
// "Not recorded" closes the reference in the same transaction, so the answer is final: the
// original request, should it still arrive, is refused.
// A reference longer than 64 bytes is refused, and nothing is closed. A person who has closed
// 1,000 references in the last day, in whichever of their sessions, is refused (429) a new one;
// what is recorded, or already closed, is still answered, as that writes nothing.
Result<Json> get_client_refs_by_ref(ServerState& state, const Actor& actor, const std::string& ref);

// Forgets the references closed more than three days ago; answers how many. Part of the
// daily upkeep.
Result<std::int64_t> prune_closed_client_refs(db::Connection& conn);

}  // namespace tapfold::server::api
