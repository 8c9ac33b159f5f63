#include "server/router.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "build_info.hpp"
#include "log.hpp"
#include "server/attach.hpp"
#include "server/guards.hpp"
#include "server/layers.hpp"
#include "server/routes.hpp"
#include "server/sharing.hpp"
#include "server/static_files.hpp"

namespace tapfold::server {
namespace {

struct Segment {
    bool param = false;
    std::string text;  // the literal, or the parameter's name
};

struct MethodRoute {
    std::string method;
    RouteGroup group;
    BoundHandler handler;
    Lane lane;
};

struct PathRoute {
    std::vector<Segment> segments;
    std::vector<MethodRoute> methods;
};

// "/a/b/" -> {"a", "b", ""}: an empty segment matches no route.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.starts_with('/')) return out;
    path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

std::vector<Segment> parse_pattern(std::string_view pattern) {
    std::vector<Segment> out;
    for (auto s : split_path(pattern)) {
        if (s.starts_with(':')) out.push_back({true, std::string(s.substr(1))});
        else out.push_back({false, std::string(s)});
    }
    return out;
}

std::span<const Guard> guards_of(RouteGroup group) {
    static constexpr std::array<Guard, 0> none{};
    static constexpr std::array<Guard, 1> session{session_guard};
    static constexpr std::array<Guard, 2> staff{session_guard, require_staff};
    static constexpr std::array<Guard, 2> stock_count{session_guard, require_ticket_staff};
    static constexpr std::array<Guard, 2> manager{session_guard, require_manager};
    static constexpr std::array<Guard, 2> menu_editor{session_guard, require_price_editor};
    static constexpr std::array<Guard, 3> admin_settings{session_guard, require_admin, settings_lock_guard};
    static constexpr std::array<Guard, 2> admin{session_guard, require_admin};
    switch (group) {
        case RouteGroup::public_routes: return none;
        case RouteGroup::session_routes: return session;
        case RouteGroup::staff_routes: return staff;
        case RouteGroup::stock_count_routes: return stock_count;
        case RouteGroup::manager_routes: return manager;
        case RouteGroup::menu_editor_routes: return menu_editor;
        case RouteGroup::admin_settings_routes: return admin_settings;
        case RouteGroup::admin_routes: return admin;
    }
    return none;
}

HttpResponse not_built(ServerState&, RequestContext&) { return json_response(501, Json{{"error", "not built yet"}}); }

// Handlers that touch neither the database nor anything else that can wait: they answer on the
// I/O thread, so they never queue behind database work.
bool never_blocks(std::string_view handler) { return handler == "get_server_info"; }

// Handlers that wait on a station printer: on the printing lane, so a printer's time-outs
// never hold up the threads that answer reads and changes.
bool waits_on_printer(std::string_view handler) {
    return handler == "post_tickets_by_id_print" || handler == "post_menu_stations_by_id_test_print";
}

// Work that runs for a tenth of a second to minutes: the reports over a night or a range of
// them, the day's summary and close, backups, their copies and downloads, restore staging,
// the install's backup and the CSV import. On the long-work lane, so the floor's reads and
// changes never wait behind it.
bool is_long_work(std::string_view handler) {
    static constexpr std::string_view long_work[] = {
        "get_dashboard",
        "get_reports_day",
        "get_reports_items",
        "get_reports_waiters",
        "get_reports_voids",
        "get_reports_open_tabs",
        "get_stock_variance",
        "get_stock_margin",
        "get_day_by_day_summary",
        "post_day_close",
        "post_backups",
        "post_backups_cloud_copy",
        "get_backups_by_name_download",
        "get_backups_restore_files",
        "post_backups_restore",
        "post_hub_update_install",
        "post_import_csv",
    };
    return std::ranges::find(long_work, handler) != std::end(long_work);
}

Lane lane_of(const RouteSpec& spec) {
    if (never_blocks(spec.handler)) return Lane::io;
    if (waits_on_printer(spec.handler)) return Lane::printing;
    if (is_long_work(spec.handler)) return Lane::long_work;
    return lane_for_method(spec.method);
}

class Router {
public:
    Router(std::shared_ptr<ServerState> state, const HandlerRegistry& handlers) : state_(std::move(state)) {
        for (const auto& spec : route_table()) {
            auto segments = parse_pattern(spec.path);
            auto it = std::ranges::find_if(routes_, [&](const PathRoute& r) {
                return std::ranges::equal(r.segments, segments,
                                          [](const Segment& a, const Segment& b) { return a.param == b.param && a.text == b.text; });
            });
            if (it == routes_.end()) it = routes_.insert(routes_.end(), PathRoute{std::move(segments), {}});
            const BoundHandler* h = handlers.find(spec.handler);
            it->methods.push_back({std::string(spec.method), spec.group, h ? *h : BoundHandler(not_built), lane_of(spec)});
        }
        for (const auto& name : handlers.names()) {
            if (std::ranges::none_of(route_table(), [&](const RouteSpec& s) { return s.handler == name; }))
                log::get("tapfold_lib::server")->error("no route takes the handler {}", name);
        }
    }

    // The Host and LAN gates on the head alone, so that a refused request's body is never read.
    std::optional<HttpResponse> screen(const HttpRequest& head) const {
        ServerState& state = *state_;
        if (host_is_own(head) && lan_gate_admits(state, head.peer_ip)) return std::nullopt;
        return request_trace(head, [&] {
            return host_gate(head, [&] {
                return lan_gate_middleware(state, head, [] { return error_response(Error::forbidden()); });
            });
        });
    }

    // Bodies anyone may send before signing in (sign-in, recovery) and to the client's files
    // (which take none) are small: a device nobody is signed in on can't make the server wait
    // for, or hold, a large one.
    std::optional<std::size_t> body_limit(const HttpRequest& head) const {
        std::vector<std::string_view> values;
        const PathRoute* r = match(head.path, values);
        if (!r) return kPublicBodyLimit;
        const MethodRoute* m = find_method(*r, head.method);
        if (!m || m->group == RouteGroup::public_routes) return kPublicBodyLimit;
        return std::nullopt;
    }

    // The client's files and the 405 answers need nothing that can wait; routes say for themselves.
    Lane lane(const HttpRequest& head) const {
        std::vector<std::string_view> values;
        const PathRoute* r = match(head.path, values);
        if (!r) return Lane::io;
        const MethodRoute* m = find_method(*r, head.method);
        return m ? m->lane : Lane::io;
    }

    HttpResponse serve(HttpRequest& req) const {
        ServerState& state = *state_;
        return request_trace(req, [&] {
            return host_gate(req, [&] {
                return lan_gate_middleware(state, req, [&] {
                    return cross_site_gate(req, [&] {
                        return upkeep_middleware(state, req, [&] {
                            auto res = route(req);
                            add_app_version(res);
                            return res;
                        });
                    });
                });
            });
        });
    }

    const std::shared_ptr<ServerState>& state() const { return state_; }

private:
    std::shared_ptr<ServerState> state_;
    std::vector<PathRoute> routes_;

    // The route whose pattern matches; where several do, the one with a literal segment at
    // the first place they differ.
    const PathRoute* match(std::string_view path, std::vector<std::string_view>& values) const {
        const auto parts = split_path(path);
        const PathRoute* best = nullptr;
        for (const auto& r : routes_) {
            if (r.segments.size() != parts.size()) continue;
            bool ok = true;
            for (std::size_t i = 0; ok && i < parts.size(); ++i)
                ok = r.segments[i].param ? !parts[i].empty() : r.segments[i].text == parts[i];
            if (ok && (!best || prefer(r, *best))) best = &r;
        }
        values.clear();
        if (best)
            for (std::size_t i = 0; i < parts.size(); ++i)
                if (best->segments[i].param) values.push_back(parts[i]);
        return best;
    }

    static bool prefer(const PathRoute& a, const PathRoute& b) {
        for (std::size_t i = 0; i < a.segments.size(); ++i)
            if (a.segments[i].param != b.segments[i].param) return !a.segments[i].param;
        return false;
    }

    static const MethodRoute* find_method(const PathRoute& r, std::string_view method) {
        for (const auto& m : r.methods)
            if (m.method == method) return &m;
        if (method == "HEAD") return find_method(r, "GET");
        return nullptr;
    }

    static std::string allowed(const PathRoute& r) {
        std::string out;
        for (const auto& m : r.methods) {
            if (!out.empty()) out += ',';
            out += m.method;
            if (m.method == "GET") out += ",HEAD";
        }
        return out;
    }

    HttpResponse route(const HttpRequest& req) const {
        std::vector<std::string_view> values;
        const PathRoute* r = match(req.path, values);
        if (!r) return serve_static(req);
        const MethodRoute* m = find_method(*r, req.method);
        if (!m) {
            auto res = text_response(405, "method not allowed");
            res.set_header("allow", allowed(*r));
            return res;
        }
        RequestContext ctx{req, std::nullopt, std::move(values)};
        for (Guard guard : guards_of(m->group))
            if (auto passed = guard(*state_, ctx); !passed) return error_response(std::move(passed.error()));
        return m->handler(*state_, ctx);
    }
};

}  // namespace

Json get_server_info(ServerState& state) {
    Json j;
    j["port"] = state.port;
    j["version"] = kAppVersion;
    const auto maker = built_in_maker();
    j["maker"] = {{"name", maker.name}, {"phone", maker.phone}, {"email", maker.email}, {"web", maker.web}};
    // For the PC's own window, which warns whoever is at it.
    const auto taken = mdns_name_taken(*state.sharing);
    j["lanNameTaken"] = taken ? Json(*taken) : Json(nullptr);
    return j;
}

void add_app_version(HttpResponse& res) { res.set_header("x-app-version", kAppVersion); }

RequestService build_router(std::shared_ptr<ServerState> state, const HandlerRegistry& handlers) {
    auto router = std::make_shared<const Router>(std::move(state), handlers);
    return {
        .screen = [router](const HttpRequest& head) { return router->screen(head); },
        .lane = [router](const HttpRequest& head) { return router->lane(head); },
        .body_limit = [router](const HttpRequest& head) { return router->body_limit(head); },
        .handle = [router](HttpRequest& req) { return router->serve(req); },
        .signed_in = [state = router->state()](std::string_view address) {
            return has_signed_in(state->signed_in_addresses, address, clock::mono_now());
        },
    };
}

RequestService build_router(std::shared_ptr<ServerState> state) { return build_router(std::move(state), attached_handlers()); }

}  // namespace tapfold::server
