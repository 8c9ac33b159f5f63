/*
 * Lists, adds and changes staff accounts, answering in JSON. The two writers check their input and
 * hash a PIN first, then do their SQL and audit entry inside one db::write_tx, so a refused input
 * costs no transaction. Inside it they read the row back with read_user, and that stored state
 * makes both the audit text and the answer. A change that sets a new PIN also clears the account's
 * wrong tries in the shared limiter, but only after the transaction has succeeded.
 */
#include "auth/users.hpp"

#include <spdlog/fmt/fmt.h>

#include "auth/auth.hpp"
#include "auth/known_devices.hpp"
#include "auth/login_attempts.hpp"
#include "core/audit.hpp"
#include "core/util.hpp"
#include "pin_hash.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

// read_record picks these columns by position, 0 to 4, so a change to the order or number here has
// to be made there too.
constexpr std::string_view kColumns = "id, name, role, can_edit_prices, active";
constexpr std::string_view kNameTaken = "someone already has that name \u2014 add a surname or initial";

struct UserRecord {
    std::int64_t id = 0;
    std::string name;
    std::string role;
    bool can_edit_prices = false;
    bool active = false;
};

// The statement must stand on a row: call it only after a step that returned true.
UserRecord read_record(const db::Statement& st) {
    return {st.int64(0), st.text(1), st.text(2), st.int64(3) != 0, st.int64(4) != 0};
}

Json to_json(const UserRecord& u) {
    return Json{{"id", u.id}, {"name", u.name}, {"role", u.role}, {"canEditPrices", u.can_edit_prices},
                {"active", u.active}};
}

// Runs on the caller's connection, so within a write transaction it sees that transaction's own
// uncommitted changes. An id without a row gives NotFound.
Result<UserRecord> read_user(db::Connection& conn, std::int64_t id) {
    auto st = conn.prepare(fmt::format("SELECT {} FROM users WHERE id = ?1", kColumns));
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error::not_found());
    return read_record(*st);
}

// Returns the trimmed copy, which is what gets stored; a name with nothing left after trimming is
// refused like an empty one.
Result<std::string> required_name(std::string_view name) {
    auto trimmed = api::trim_unicode(name);
    if (trimmed.empty()) return fail(Error::bad_request("the name is required"));
    return std::string(trimmed);
}

Result<Role> known_role(std::string_view text) {
    auto role = parse_role(text);
    if (!role) return fail(Error::bad_request("choose a job"));
    return *role;
}

// Only a MANAGER's price right means anything; everyone else is stored without it.
bool stored_price_right(Role role, bool asked) { return role == Role::MANAGER && asked; }

}  // namespace

Result<HttpResponse> get_users(ServerState& state) {
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    auto st = (*conn)->prepare(fmt::format("SELECT {} FROM users ORDER BY active DESC, name", kColumns));
    if (!st) return fail(st.error());
    Json list = Json::array();
    while (true) {
        // A step has three outcomes: an error, false once the rows are used up, or true with a row
        // to read.
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        list.push_back(to_json(read_record(*st)));
    }
    return json_response(200, list);
}

Result<HttpResponse> post_users(ServerState& state, const Actor& actor, const CreateUserInput& input) {
    const auto name = TRY(required_name(input.name));
    TRY(validate_staff_pin(input.pin));
    const auto role = TRY(known_role(input.role));
    const std::string hash = hash_pin(input.pin);

    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<HttpResponse> {
        // The active column isn't named here, so the table's own default decides it.
        auto inserted = c.execute("INSERT INTO users (name, pin_hash, role, can_edit_prices) VALUES (?1, ?2, ?3, ?4)",
                                  name, hash, role_name(role), stored_price_right(role, input.can_edit_prices));
        if (!inserted) return fail(api::map_unique_violation(inserted.error(), kNameTaken));
        // Taken before write_audit runs, since another insert on this connection would change the
        // value.
        const std::int64_t id = c.last_insert_rowid();
        // Shows what was stored rather than what was asked: an ADMIN sent with canEditPrices true
        // comes back with false.
        const auto user = TRY(read_user(c, id));
        TRY(write_audit(c, actor, "staff", "create", fmt::format("Added {} as {}", user.name, user.role), id));
        return json_response(201, to_json(user));
    });
}

Result<HttpResponse> put_users_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                     const UpdateUserInput& input) {
    const auto role = TRY(known_role(input.role));
    const auto name = TRY(required_name(input.name));
    // On their own account, people may change the name or PIN here, but anything other than an
    // active ADMIN is refused, so they can't shut themselves out.
    if (id == actor.id && !(role == Role::ADMIN && input.active))
        return fail(Error::bad_request("you can't demote or deactivate your own account"));
    // Check and hash a new PIN before anything is written, so a refusal changes nothing.
    std::optional<std::string> new_hash;
    if (input.pin && !input.pin->empty()) {
        TRY(validate_staff_pin(*input.pin));
        new_hash = hash_pin(*input.pin);
    }

    // One transaction: a PIN reset never stands without the rest of its change.
    auto answer = db::write_tx(state.pool, [&](db::Connection& c) -> Result<HttpResponse> {
        // With an unknown id this changes no row, and the check after the next UPDATE answers
        // NotFound.
        if (new_hash) TRY(c.execute("UPDATE users SET pin_hash = ?1 WHERE id = ?2", *new_hash, id));
        auto changed = c.execute(
            "UPDATE users SET name = ?1, role = ?2, active = ?3, can_edit_prices = ?4,\n"
            "                updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?5",
            name, role_name(role), input.active, stored_price_right(role, input.can_edit_prices), id);
        if (!changed) return fail(api::map_unique_violation(changed.error(), kNameTaken));
        // SQLite counts matched rows even when their values stay the same, so 0 means that no such
        // id exists.
        if (*changed == 0) return fail(Error::not_found());
        // A new name or role alone leaves the person signed in. A PIN reset ends every session of
        // the account, the actor's own included when they reset themselves here.
        if (!input.active || new_hash) TRY(c.execute("DELETE FROM sessions WHERE user_id = ?1", id));
        // Deactivating forgets the person's devices: none gets through a block for them any more.
        if (!input.active) TRY(forget_devices(c, id));
        const auto user = TRY(read_user(c, id));
        // Each optional part brings its own leading comma, so without them the text ends neatly
        // after "active" or "deactivated". The PIN itself is never written.
        const auto summary = fmt::format("Updated {} ({}, {}{}{})", user.name, user.role,
                                         user.active ? "active" : "deactivated",
                                         user.can_edit_prices ? ", may change prices" : "",
                                         new_hash ? ", PIN reset" : "");
        TRY(write_audit(c, actor, "staff", "update", summary, id));
        return json_response(200, to_json(user));
    });
    // Wrong tries at the old PIN say nothing about the new one: the person signs in with it at
    // once, wherever they are, even if someone spent the account's tries meanwhile.
    if (answer && new_hash) forget_account_failures(state.login_attempts, user_account(id));
    return answer;
}

}  // namespace tapfold::server
