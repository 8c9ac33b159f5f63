#include "auth/sign_in.hpp"

#include <array>
#include <ctime>
#include <optional>

#include <spdlog/fmt/fmt.h>

#include "auth/auth.hpp"
#include "auth/known_devices.hpp"
#include "db/columns.hpp"
#include "db/key.hpp"
#include "pin_hash.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

constexpr int kSessionHours = 16;

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), with English names whatever the locale.
std::string http_date(clock::WallTime t) {
    static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days.at(tm.tm_wday), tm.tm_mday, months.at(tm.tm_mon),
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct SignInRow {
    std::string name;
    std::string pin_hash;
    std::string role;
    bool active = false;
};

// The user's row, or none when no user has that id.
Result<std::optional<SignInRow>> read_sign_in_row(db::Connection& c, std::int64_t user_id) {
    auto st = TRY(db::maybe_first_row(c, "SELECT name, pin_hash, role, active FROM users WHERE id = ?1", user_id));
    if (!st) return std::optional<SignInRow>{};
    return std::optional<SignInRow>{SignInRow{st->text(0), st->text(1), st->text(2), st->int64(3) != 0}};
}

}  // namespace

std::string new_session_token() { return db::new_key_text(); }

std::string session_cookie(std::string_view token) {
    return fmt::format("{}={}; HttpOnly; SameSite=Lax; Path=/", kSessionCookie, token);
}

std::string session_removal_cookie(clock::WallTime now) {
    return fmt::format("{}=; Path=/; Max-Age=0; Expires={}", kSessionCookie, http_date(now - std::chrono::days(365)));
}

Result<HttpResponse> list_sign_in_users(ServerState& state) {
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    auto st = (*conn)->prepare("SELECT id, name, role FROM users WHERE active = 1 ORDER BY name");
    if (!st) return fail(st.error());
    Json list = Json::array();
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto role = parse_role(st->text(2));
        if (!role) continue;
        list.push_back(Json{{"id", st->int64(0)}, {"name", st->text(1)}, {"role", role_name(*role)}});
    }
    return json_response(200, list);
}

Result<HttpResponse> sign_in(ServerState& state, PinSource from, const LoginRequest& input) {
    auto& limiter = state.login_attempts;
    const std::string account = user_account(input.user_id);
    const std::string_view client_address = from.address;
    // Only the network's devices are told apart: the PC's own tries have a count of their own.
    const bool names_device = pin_side(from.address) == PinSide::network;
    if (names_device && !from.device.empty()) {
        // Whether she signed in on this phone before, which lets it through a block strangers
        // put on her account; a blocked address is refused before this costs a read.
        TRY(check_address_attempts(limiter, from.address, clock::mono_now()));
        from.known = TRY(db::with_conn(state.pool, [&](db::Connection& c) {
            return is_known_device(c, from.device, input.user_id);
        }));
    }
    std::optional<SignInRow> row;
    {
        const auto turn = TRY(begin_login_check(limiter, from, account));
        // The stored hash is read on a borrowed connection that goes back before the PIN is
        // tested: a hash takes long enough that holding it would starve the pool.
        row = TRY(db::with_conn(state.pool, [&](db::Connection& c) { return read_sign_in_row(c, input.user_id); }));
        if (!row || !row->active || !verify_pin(input.pin, row->pin_hash)) {
            record_login_failure(limiter, from, account, clock::mono_now());
            return fail(Error::unauthorized());
        }
        clear_login_attempts(limiter, from, account);
    }
    auto role = parse_role(row->role);
    if (!role) return fail(Error::unauthorized());

    // The device is named at its first right PIN, so that it is known from then on.
    if (from.device.empty()) from.device = new_device_id();
    const std::string token = new_session_token();
    TRY(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(c.execute("INSERT INTO sessions (token, user_id, expires_at, ip)\n"
                      "         VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?3), ?4)",
                      session_token_hash(token), input.user_id, fmt::format("+{} hours", kSessionHours),
                      client_address));
        if (names_device) TRY(remember_device(c, from.device, input.user_id));
        // Expired sessions go at every sign-in; a failure here leaves the new session standing.
        (void)c.execute("DELETE FROM sessions WHERE expires_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
        return {};
    }));

    note_signed_in(state.signed_in_addresses, client_address, clock::mono_now());
    auto res = json_response(200, Json{{"name", row->name}, {"role", role_name(*role)}});
    res.headers.push_back({"set-cookie", session_cookie(token)});
    // Sent again at every sign-in, so a device in use keeps its name for a year after.
    res.headers.push_back({"set-cookie", device_cookie(from.device)});
    return res;
}

Result<HttpResponse> sign_out(ServerState& state, const HttpRequest& req) {
    auto token = req.cookie(kSessionCookie);
    if (!token) return empty_response(200);
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    auto r = (*conn)->execute("DELETE FROM sessions WHERE token = ?1", session_token_hash(*token));
    if (!r) return fail(r.error());
    auto res = empty_response(200);
    res.headers.push_back({"set-cookie", session_removal_cookie(clock::now())});
    return res;
}

}  // namespace tapfold::server
