#pragma once
// The header of a bill as opening and changing it send it (kind, label, guests, note, table,
// bar), its checks, the bar that serves it, and the client's references that make a resent
// request harmless.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

struct OrderInput {
    std::string kind;  // TABLE, COUNTER, TAKEAWAY or TAB
    std::string label;
    std::int64_t covers = 0;
    std::string note;
    std::optional<std::int64_t> table_id;
    std::optional<std::int64_t> bar_id;
    std::optional<std::string> client_ref;  // opening only
    static constexpr std::string_view record_name = "OrderInput";
    static constexpr auto fields = std::tuple{
        field("kind", &OrderInput::kind),
        field("label", &OrderInput::label, or_default),
        field("covers", &OrderInput::covers, or_default),
        field("note", &OrderInput::note, or_default),
        field("tableId", &OrderInput::table_id),
        field("barId", &OrderInput::bar_id),
        field("clientRef", &OrderInput::client_ref),
    };
};

// A header that passed its checks: what to store.
struct OrderHeader {
    std::string kind;
    std::string label;  // trimmed, at most 60 characters; a table's own name at a table
    std::optional<std::int64_t> table_id;
};

// BadRequest "that table isn't on the floor plan".
Error table_not_on_plan();

// The checks in their fixed order; the first failure is the answer. A TABLE bill at a table
// takes the table's name as its label; the other kinds never keep a table.
Result<OrderHeader> validate_order_input(db::Connection& conn, const OrderInput& in);

// The bar that serves the bill: the one sent (an active BAR, else BadRequest "that bar isn't
// in use"), else the active bar of the table's area, else none.
Result<std::optional<std::int64_t>> resolve_order_bar(db::Connection& conn, std::optional<std::int64_t> bar_id,
                                                      std::optional<std::int64_t> table_id);

// The kinds of bill write recorded by opening a bill and by sending a round.
inline constexpr std::string_view kOpenWrite = "open";
inline constexpr std::string_view kRoundWrite = "items";

// The bill a client reference (trimmed) was recorded for by a write of one of these kinds; none
// for no reference, an empty one, or one never seen. A reference is one write's: one another
// kind of write recorded (a payment, a void, a move, a deposit, a kept write) is refused with
// BadRequest, so nothing is written under it and asking about it still answers for that write.
Result<std::optional<std::int64_t>> find_client_request(db::Connection& conn, const std::optional<std::string>& ref,
                                                        std::initializer_list<std::string_view> kinds);

// Records the reference (trimmed; none or empty records nothing) in the caller's transaction,
// after its work; BadRequest "that request reference is too long" past 80 bytes. `result_id`
// is what the write made beside the bill (a payment, a split's new bill), so a resend can be
// answered with it.
Result<void> record_client_request(db::Connection& conn, const std::optional<std::string>& ref, std::string_view kind,
                                   std::int64_t order_id, std::optional<std::int64_t> result_id = std::nullopt);

// A money write (payment, void, discount, split) recorded under a client reference.
struct RecordedWrite {
    std::int64_t order_id = 0;
    std::optional<std::int64_t> result_id;
};

// The write this reference recorded before, when it was the same kind of write on the same
// bill: the resend is then answered from it and writes nothing. None for no reference or one
// never seen. A reference recorded by another kind of write (on a bill or not), or for another
// bill, is a client mix-up: BadRequest, and nothing is written.
Result<std::optional<RecordedWrite>> find_resent_write(db::Connection& conn, const std::optional<std::string>& ref,
                                                       std::string_view kind, std::int64_t order_id);

}  // namespace tapfold::server::api
