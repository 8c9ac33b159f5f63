#include "hub/recovery.hpp"

#include "agent.hpp"
#include "core/audit.hpp"
#include "db/columns.hpp"
#include "hub/hub.hpp"
#include "pin_hash.hpp"
#include "server/sharing.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kAtPc = "Admin at the PC";

bool at_pc(const HttpRequest& req) { return is_loopback(req.peer_ip); }

bool is_four_digits(std::string_view pin) {
    return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The audit row of a change made at the sign-in page; a failure is logged by the writer.
void audit_at_pc(ServerState& state, std::string_view area, std::string_view action, std::string_view summary) {
    (void)db::write_tx(state.pool, [&](db::Connection& c) { return write_system_audit(c, kAtPc, area, action, summary); });
}

}  // namespace

Result<Json> recovery_state(ServerState& state, bool pc) {
    auto agent = state.hub.get();
    if (!agent) return Json{{"available", false}, {"request", nullptr}, {"admins", Json::array()}};
    const bool available = agent->takes_fix(zelwyn::FixKind::admin_recovery);
    const auto view = agent->reset_request_view();
    Json admins = Json::array();
    if (view && view->state == "ready" && pc) {
        auto rows = TRY(db::with_conn(state.pool, [](db::Connection& c) {
            return db::read_all<Json>(c, "SELECT id, name FROM users WHERE role = 'ADMIN' AND active = 1 ORDER BY name",
                                      [](const db::Statement& st) -> Result<Json> {
                                          const auto id = TRY(db::read_int(st, 0));
                                          const auto name = TRY(db::read_text(st, 1));
                                          return Json{{"id", id}, {"name", name}};
                                      });
        }));
        for (auto& r : rows) admins.push_back(std::move(r));
    }
    Json request = nullptr;
    if (view) request = Json{{"code", pc ? view->code : std::string()}, {"state", view->state}, {"until", view->until}};
    return Json{{"available", available}, {"request", std::move(request)}, {"admins", std::move(admins)}};
}

Result<Json> get_auth_recovery(ServerState& state, const HttpRequest& req) { return recovery_state(state, at_pc(req)); }

Result<Json> post_auth_recovery_request(ServerState& state, const HttpRequest& req) {
    if (!at_pc(req)) return fail(Error::forbidden());
    auto agent = TRY(running_agent(state));
    if (auto r = agent->request_reset(); !r) return fail(Error::bad_request(r.error()));
    audit_at_pc(state, "zelwyn", "recovery.request", "Asked Zelwyn for a staff login reset");
    return recovery_state(state, true);
}

Result<Json> post_auth_recovery_cancel(ServerState& state, const HttpRequest& req) {
    if (!at_pc(req)) return fail(Error::forbidden());
    auto agent = TRY(running_agent(state));
    agent->decline_reset_at_pc(kAtPc);
    return recovery_state(state, true);
}

Result<HttpResponse> post_auth_recovery_reset(ServerState& state, const HttpRequest& req) {
    // Another device is turned away before its body is even read.
    if (!at_pc(req)) return fail(Error::forbidden());
    const auto body = read_json_body<ResetInput>(req);
    if (!body) return body.error().response();
    const ResetInput& input = *body;
    if (!is_four_digits(input.new_pin)) return fail(Error::bad_request("the PIN must be 4 digits"));
    auto agent = TRY(running_agent(state));
    const bool is_admin = TRY(db::with_conn(state.pool, [&](db::Connection& c) {
        return db::read_exists(c, "SELECT count(*) > 0 FROM users WHERE id = ?1 AND role = 'ADMIN' AND active = 1",
                               input.user_id);
    }));
    if (!is_admin) return fail(Error::bad_request("pick one of the Admin accounts"));
    auto token = agent->begin_reset_at_pc(kAtPc);
    if (!token) return fail(Error::bad_request(token.error()));
    // Hashed while no pooled connection is held: hashing is slow on purpose.
    const std::string hash = hash_pin(input.new_pin);
    auto changed = db::with_conn(state.pool, [&](db::Connection& c) {
        return c.execute("UPDATE users SET pin_hash = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                         "WHERE id = ?2 AND role = 'ADMIN'",
                         hash, input.user_id);
    });
    const bool saved = changed && *changed == 1;
    agent->finish_reset_at_pc(*token, saved);
    if (!saved) return fail(Error::bad_request("the new PIN couldn't be saved; ask Zelwyn again"));
    (void)db::with_conn(state.pool, [&](db::Connection& c) { return c.execute("DELETE FROM sessions WHERE user_id = ?1", input.user_id); });
    audit_at_pc(state, "staff", "pin.reset", "Set a new Admin PIN with Zelwyn's one-time reset");
    return empty_response(204);
}

}  // namespace tapfold::server::api
