#include "menu/menu.hpp"

#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kVersionCounter = "menu.version";

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The full answer under `etag`, built once per tag. Rows read after the tag are at least as
// new as it, so a copy made for the tag is never older than what the tag names.
Result<HttpResponse> full_menu_answer(MenuAnswer& last, db::Connection& c, const std::string& etag) {
    std::lock_guard lock(last.mutex);
    if (last.etag != etag) {
        last.etag.clear();
        last.body = json_response(200, to_json(TRY(load_menu(c, Rows::ActiveOnly)))).body;
        last.etag = etag;
    }
    HttpResponse res;
    res.body = last.body;
    res.set_header("content-type", "application/json");
    return res;
}

}  // namespace

Json to_json(const MenuSetup& m) {
    Json j;
    j["stations"] = json_list(m.stations);
    j["categories"] = json_list(m.categories);
    j["items"] = json_list(m.items);
    j["modifiers"] = json_list(m.modifiers);
    return j;
}

Result<MenuSetup> load_menu(db::Connection& conn, Rows rows) {
    MenuSetup m;
    m.stations = TRY(read_stations(conn, rows));
    m.categories = TRY(read_categories(conn, rows));
    m.modifiers = TRY(read_modifiers(conn, rows));
    const auto links = TRY(read_modifier_links(conn, rows));
    m.items = TRY(read_items(conn, rows, links));
    return m;
}

Result<std::string> require_name(std::string_view name) {
    const auto trimmed = trim_unicode(name);
    if (trimmed.empty()) return fail(Error::bad_request("the name is required"));
    return std::string(trimmed);
}

Result<void> bump_menu_version(db::Connection& conn) {
    TRY(next_counter(conn, kVersionCounter));
    return {};
}

Result<std::int64_t> read_menu_version(db::Connection& conn) {
    return db::read_count(conn, "SELECT ifnull((SELECT value FROM counters WHERE name = ?1), 0)", kVersionCounter);
}

std::string menu_etag(const ServerState& state, std::int64_t version) {
    return "\"" + state.run_tag + "-" + std::to_string(version) + "\"";
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    while (!if_none_match.empty()) {
        const auto comma = if_none_match.find(',');
        auto tag = trim_blanks(if_none_match.substr(0, comma));
        if_none_match = comma == std::string_view::npos ? std::string_view{} : if_none_match.substr(comma + 1);
        if (tag == "*") return true;
        if (tag.starts_with("W/")) tag.remove_prefix(2);  // If-None-Match compares weakly
        if (tag == etag) return true;
    }
    return false;
}

Result<HttpResponse> get_menu(ServerState& state, const HttpRequest& request) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<HttpResponse> {
        // The version is read before the rows, so the rows are at least as new as the tag: a
        // write landing in between costs one more full answer, never a stale menu kept.
        const auto etag = menu_etag(state, TRY(read_menu_version(c)));
        HttpResponse res;
        if (const auto sent = request.header("if-none-match"); sent && etag_matches(*sent, etag))
            res = empty_response(304);
        else
            res = TRY(full_menu_answer(*state.menu_answer, c, etag));
        res.set_header("etag", etag);
        // Ask again every time; the tag makes asking cheap.
        res.set_header("cache-control", "no-cache");
        return res;
    });
}

Result<Json> get_menu_setup(ServerState& state) {
    return db::with_conn(state.pool, [](db::Connection& c) -> Result<Json> {
        return to_json(TRY(load_menu(c, Rows::All)));
    });
}

}  // namespace tapfold::server::api
