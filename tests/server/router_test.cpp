/*
 * Checks the router, mostly by sending real HTTP requests to a server started inside the test; the
 * lane and handler-name tests ask the built service and the route table directly. The route table
 * supplies both the requests to send and the handler names to expect, while the access rules are
 * written out again here, so a change to a guard shows up as a mismatch. Most tests start a
 * server, sign a user in through its database and pass the returned header line with each request.
 * Stand-alone handlers replace the real ones where only routing, guards or input reading matter.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "log.hpp"
#include "server/attach.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/sessions.hpp"
#include "support/server_runs.hpp"
#include "support/test_server.hpp"

namespace tapfold::server {
namespace {

using test::http;
using test::http_get;
using test::http_json;

// Every handler answers its own name.
HandlerRegistry recording_handlers() {
    HandlerRegistry r;
    for (const auto& spec : route_table()) {
        std::string name(spec.handler);
        // The lambda keeps its own copy of the name, so the answer doesn't depend on the loop's
        // variables once the registry is handed to a server.
        r.add_bound(name, [name](ServerState&, RequestContext&) { return json_response(200, Json{{"handler", name}}); });
    }
    return r;
}

// Turns a route pattern into a path that can be requested, by putting a fixed value in place of
// each known placeholder: /api/orders/:id becomes /api/orders/12. A placeholder not listed here
// stays in the URL as it is, so a route with a new kind of path value needs a line here too.
std::string concrete(std::string_view pattern) {
    std::string p(pattern);
    p = std::regex_replace(p, std::regex(":menu_item_id"), "7");
    p = std::regex_replace(p, std::regex(":day"), "2025-03-01");
    p = std::regex_replace(p, std::regex(":name"), "backup-20250301T020000.db");
    return std::regex_replace(p, std::regex(":id"), "12");
}

// One kind of user tried against the routes. The label, not the role, is the key into the access
// table and the cookie map, because two callers share the role MANAGER and differ only in the
// price right.
struct Caller {
    std::string label;
    std::string role;  // empty: not signed in
    bool can_edit_prices = false;
};

// Who each group lets through, by caller label.
bool admits(RouteGroup g, const std::string& who) {
    // Spelled out by hand rather than taken from the router, so it is an independent statement of
    // who may enter. A group missing from the table makes at() throw, so a newly routed group
    // fails the test until its callers are listed.
    static const std::map<RouteGroup, std::set<std::string>> table = {
        {RouteGroup::public_routes, {"nobody", "ADMIN", "MANAGER", "MANAGER+prices", "CASHIER", "WAITER", "BARTENDER", "KITCHEN"}},
        {RouteGroup::session_routes, {"ADMIN", "MANAGER", "MANAGER+prices", "CASHIER", "WAITER", "BARTENDER", "KITCHEN"}},
        {RouteGroup::staff_routes, {"ADMIN", "MANAGER", "MANAGER+prices", "CASHIER", "WAITER", "BARTENDER"}},
        {RouteGroup::stock_count_routes, {"ADMIN", "MANAGER", "MANAGER+prices", "BARTENDER", "KITCHEN"}},
        {RouteGroup::manager_routes, {"ADMIN", "MANAGER", "MANAGER+prices"}},
        {RouteGroup::menu_editor_routes, {"ADMIN", "MANAGER+prices"}},
        {RouteGroup::admin_settings_routes, {"ADMIN"}},
        {RouteGroup::admin_routes, {"ADMIN"}},
    };
    return table.at(g).contains(who);
}

// Sends one request for each pair of route and caller: 144 routes times 8 callers make 1152
// requests.
TEST(Router, EveryRouteReachesItsOwnHandlerBehindItsGroupsGuards) {
    ASSERT_EQ(route_table().size(), 144u);
    std::set<std::pair<std::string_view, std::string_view>> pairs;
    std::set<std::string_view> paths;
    for (const auto& s : route_table()) {
        pairs.insert({s.method, s.path});
        paths.insert(s.path);
    }
    // As many distinct pairs as routes means no method and path is listed twice. The 130 distinct
    // paths are fewer because some paths serve more than one method; adding a route means raising
    // the counts here on purpose.
    EXPECT_EQ(pairs.size(), 144u);
    EXPECT_EQ(paths.size(), 130u);

    test::RouterRun server(recording_handlers());
    const std::vector<Caller> callers = {
        {"nobody", ""},         {"ADMIN", "ADMIN"},     {"MANAGER", "MANAGER"}, {"MANAGER+prices", "MANAGER", true},
        {"CASHIER", "CASHIER"}, {"WAITER", "WAITER"},   {"BARTENDER", "BARTENDER"}, {"KITCHEN", "KITCHEN"},
    };
    std::map<std::string, std::string> cookies;
    // The caller without a role gets no user and no cookie, and the request loop below leaves the
    // header out for the same condition.
    for (const auto& c : callers)
        if (!c.role.empty()) cookies[c.label] = test::add_signed_in_user(server.db.pool, c.label, c.role, c.can_edit_prices);

    for (const auto& spec : route_table()) {
        const auto url = server.url(concrete(spec.path));
        for (const auto& c : callers) {
            SCOPED_TRACE(std::string(spec.method) + " " + url + " as " + c.label);
            std::vector<std::string> headers;
            if (!c.role.empty()) headers.push_back(cookies[c.label]);
            auto res = http({std::string(spec.method), url, "", headers});
            // Checked before the outcome is looked at, so refusals must carry the version header
            // as well as answers.
            EXPECT_TRUE(res.has_header("x-app-version"));
            // Admission is asked first, so the caller who isn't signed in still expects 200 on
            // public routes. Elsewhere that caller gets 401, while a signed-in user with the wrong
            // role gets 403.
            if (admits(spec.group, c.label)) {
                // Stops the test on a wrong status, before the next line reads the body as the
                // recording handler's JSON.
                ASSERT_EQ(res.status, 200) << res.body;
                EXPECT_EQ(res.json()["handler"], spec.handler);
            } else if (c.role.empty()) {
                EXPECT_EQ(res.status, 401);
                EXPECT_EQ(res.body, R"({"error":"unauthorized"})");
            } else {
                EXPECT_EQ(res.status, 403);
                EXPECT_EQ(res.body, R"({"error":"forbidden"})");
            }
        }
    }
}

TEST(Router, PathsMatchExactlyAndOthersFallThrough) {
    test::TestServer server;
    const auto admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");

    // A known path with another method: 405 with the path's methods, whoever asks.
    for (const auto& headers : {std::vector<std::string>{}, std::vector<std::string>{admin}}) {
        auto res = http({"DELETE", server.url("/api/orders/1"), "", headers});
        EXPECT_EQ(res.status, 405);
        // Compared as exact text, so the order and the lack of spaces count. HEAD appears in the
        // list beside GET.
        EXPECT_EQ(res.header("allow"), "GET,HEAD,PUT");
        EXPECT_TRUE(res.has_header("x-app-version"));
    }

    struct Case {
        std::string method, path;
        long status;
        std::string body;  // empty: not checked
    };
    // A trailing slash makes a different path, and an unknown path under the server's own prefixes
    // is a 404 rather than the client's page. Even /apix is refused, though it only begins with
    // the same letters as /api.
    const std::vector<Case> cases = {
        {"GET", "/api/orders/", 404, "not found"},
        {"GET", "/apix", 404, "not found"},
        {"GET", "/api", 404, "not found"},
        {"GET", "/API/server-info", 200, ""},  // no case folding: this is a client route
        {"GET", "/api/server-info/", 404, "not found"},
        {"POST", "/sync/x", 404, "not found"},
        {"GET", "/pairing", 404, "not found"},
        {"GET", "/api/nothing-here", 404, "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // Sent with an admin's cookie, so a 404 here can't be a sign-in refusal in disguise.
        auto res = http({c.method, server.url(c.path), "", {admin}});
        EXPECT_EQ(res.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(res.body, c.body);
        }
        EXPECT_TRUE(res.has_header("x-app-version"));
    }

    // Client routes get the client's page.
    auto index = http_get(server.url("/"));
    // The later comparison uses this body as its reference, so there is no point in going on
    // without it.
    ASSERT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("<html"), std::string::npos);
    auto client_route = http_get(server.url("/tables/3?x=1"));
    EXPECT_EQ(client_route.status, 200);
    // The same page as for "/", whatever the path and query. Neither request carries a cookie, so
    // the page must be served before anyone signs in.
    EXPECT_EQ(client_route.body, index.body);
    EXPECT_EQ(client_route.header("content-type"), "text/html");
    EXPECT_TRUE(client_route.has_header("x-app-version"));
}

TEST(Router, ARouteWithoutAHandlerAnswers501AndServerInfoAnswers) {
    {
        // With an empty registry the route is still known and guarded, but has nothing to call. An
        // admin asks because that role passes each group in the table above, which leaves the
        // missing handler as the reason for the answer.
        test::RouterRun bare{HandlerRegistry{}};
        const auto admin = test::add_signed_in_user(bare.db.pool, "Ama", "ADMIN");
        auto res = http_get(bare.url("/api/hub/fixes"), {admin});
        EXPECT_EQ(res.status, 501);
        EXPECT_EQ(res.body, R"({"error":"not built yet"})");
    }
    test::TestServer server;

    auto info = http_get(server.url("/api/server-info"));
    EXPECT_EQ(info.status, 200);
    // The whole body is compared as text, so key order and spacing matter too; only the port is
    // filled in from the running server.
    EXPECT_EQ(info.body, R"({"port":)" + std::to_string(server.port()) + R"(,"version":"0.5.0",)"
                  R"("maker":{"name":"Zelwyn","phone":"","email":"","web":""},"lanNameTaken":null})");
    EXPECT_EQ(info.header("x-app-version"), "0.5.0");

    auto head = http({"HEAD", server.url("/api/server-info")});
    EXPECT_EQ(head.status, 200);
    // HEAD announces the length the GET body has, yet sends no body.
    EXPECT_EQ(head.header("content-length"), std::to_string(info.body.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST(Router, BodiesOverTheLimitAre413BeforeAnyHandler) {
    // Declared before the server so that it outlives the handler holding a reference to it, and
    // atomic because the handler need not run on the test's thread.
    std::atomic<int> calls{0};
    HandlerRegistry handlers = recording_handlers();
    // Takes the place of the recording handler already registered under this name; the count at
    // the end relies on that.
    handlers.add_bound("post_settings_background", [&calls](ServerState&, RequestContext&) {
        ++calls;
        return json_response(200, Json::object());
    });
    test::RouterRun server(handlers);
    const auto admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");
    // 3 * 1024 * 1024 letters are 3,145,728 bytes, well past the limit of 2,097,152. The text is
    // valid JSON, so its size is the only thing to refuse.
    const std::string big = R"({"dataUrl":")" + std::string(3 * 1024 * 1024, 'a') + R"("})";
    auto res = http_json("POST", server.url("/api/settings/background"), big, {admin});
    EXPECT_EQ(res.status, 413);
    EXPECT_EQ(calls, 0);
    // Exactly at the limit is still read.
    auto at_limit = http_json("POST", server.url("/api/settings/background"), std::string(2'097'152, ' '), {admin});
    // The body is 2,097,152 spaces, which is no JSON at all. It still gets 200 because this
    // handler never looks at the body, so the request tests the size limit alone. The count of 1
    // then belongs to this request and not to the refused one.
    EXPECT_EQ(at_limit.status, 200);
    EXPECT_EQ(calls, 1);
}

// Handlers with typed inputs, reached through the real server.
struct EchoInput {
    // Declared without or_default, so a JSON null is refused instead of becoming 0.
    std::int64_t count = 0;
    // May be left out of the body; the handler below then answers null for it.
    std::optional<std::string> note;
    static constexpr std::string_view record_name = "EchoInput";
    static constexpr auto fields = std::tuple{field("count", &EchoInput::count), field("note", &EchoInput::note)};
};
// Read from the URL's query instead of the body because in_query is set.
struct EchoQuery {
    bool all = false;
    static constexpr bool in_query = true;
    // With or_default a request without the key keeps the member's initial value, so plain
    // /api/floor answers false.
    static constexpr auto fields = std::tuple{field("all", &EchoQuery::all, or_default)};
};

TEST(Router, HandlersGetTypedPathQueryAndBodyOrTheClientGetsTheRefusal) {
    HandlerRegistry handlers = recording_handlers();
    // The parameter types decide what is read: the signed-in user, the path's id as a 64-bit
    // integer, and the JSON body. If one of these can't be read, the client gets a refusal and the
    // handler's own check is never reached.
    handlers.add("put_orders_by_id", [](ServerState&, const Actor& actor, std::int64_t id, const EchoInput& in) -> Result<Json> {
        // A count of -1 is a valid integer, so it passes the typed reading and is refused here.
        // The client sees the message after the prefix "bad request: ".
        if (in.count < 0) return fail(Error::bad_request("give a count of 0 or more"));
        return Json{{"id", id}, {"count", in.count}, {"note", in.note ? Json(*in.note) : Json()}, {"by", actor.name}};
    });
    handlers.add("get_floor", [](const EchoQuery& q) { return Json{{"all", q.all}}; });
    // Receives the path value already decoded: a%20b.db arrives as "a b.db".
    handlers.add("get_backups_by_name_download", [](std::string name) { return Json{{"name", name}}; });
    test::RouterRun server(handlers);
    const auto admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");

    struct Case {
        std::string what, method, path, body, content_type;
        long status;
        std::string answer;  // empty: not checked
    };
    // The statuses tell the refusals apart: 400 for a path value, query or JSON text that can't be
    // read, 415 for a body without a content type, and 422 for well-formed JSON that doesn't fit
    // the type. So 1e3 is refused although it equals 1000, a repeated key is refused rather than
    // one value winning, and 9223372036854775808 is one more than the largest 64-bit signed
    // integer.
    const std::vector<Case> cases = {
        {"typed body", "PUT", "/api/orders/5", R"({"count":3,"note":"x"})", "application/json", 200,
         R"({"id":5,"count":3,"note":"x","by":"Ama"})"},
        {"handler's own refusal", "PUT", "/api/orders/5", R"({"count":-1})", "application/json", 400,
         R"({"error":"bad request: give a count of 0 or more"})"},
        {"path value not an integer", "PUT", "/api/orders/abc", R"({"count":3})", "application/json", 400, ""},
        {"repeated key", "PUT", "/api/orders/5", R"({"count":3,"count":4})", "application/json", 422, ""},
        {"fraction", "PUT", "/api/orders/5", R"({"count":2.5})", "application/json", 422, ""},
        {"exponent", "PUT", "/api/orders/5", R"({"count":1e3})", "application/json", 422, ""},
        {"2^63", "PUT", "/api/orders/5", R"({"count":9223372036854775808})", "application/json", 422, ""},
        {"null for required", "PUT", "/api/orders/5", R"({"count":null})", "application/json", 422, ""},
        {"no content type", "PUT", "/api/orders/5", R"({"count":3})", "", 415, ""},
        {"malformed", "PUT", "/api/orders/5", R"({"count":)", "application/json", 400, ""},
        {"query", "GET", "/api/floor?all=true", "", "", 200, R"({"all":true})"},
        {"no query", "GET", "/api/floor", "", "", 200, R"({"all":false})"},
        {"bad query", "GET", "/api/floor?all=1", "", "", 400, ""},
        {"text path value", "GET", "/api/backups/a%20b.db/download", "", "", 200, R"({"name":"a b.db"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> headers{admin};
        if (!c.content_type.empty()) headers.push_back("Content-Type: " + c.content_type);
        auto res = http({c.method, server.url(c.path), c.body, headers});
        EXPECT_EQ(res.status, c.status) << res.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(res.body, c.answer);
        } else if (c.status != 200) {
            // Refusals made while reading the inputs are plain text, unlike the handler's own
            // refusal, which is a JSON error object.
            EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

// A change that carries an Origin is taken only if that origin is http with the same host and port
// as the Host header. Requests without an Origin, and reads from anywhere, go through.
TEST(Router, ChangesAreTakenOnlyFromPagesOfTheirOwnOrigin) {
    test::TestServer server;
    const auto admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");
    const auto set = server.url("/sharing/set");
    const auto port = std::to_string(server.port());
    const std::string body = R"({"enabled":false})";
    struct Case {
        std::string what, method, url;
        std::vector<std::string> headers;
        long status;
    };
    // The Host header is the name the page was opened by; curl sends the URL's unless told.
    const std::vector<Case> cases = {
        {"own address", "POST", set, {"Origin: http://127.0.0.1:" + port}, 200},
        {"another of the PC's names", "POST", set, {"Host: localhost:" + port, "Origin: http://localhost:" + port}, 200},
        {"names in any case", "POST", set, {"Host: LocalHost:" + port, "Origin: http://localHOST:" + port}, 200},
        {"the default port", "POST", set, {"Host: localhost", "Origin: http://localhost:80"}, 200},
        {"IPv6", "POST", set, {"Host: [::1]:" + port, "Origin: http://[::1]:" + port}, 200},
        {"no origin", "POST", set, {}, 200},
        {"foreign origin", "POST", set, {"Origin: http://evil.example"}, 403},
        {"foreign origin, same port", "POST", set, {"Origin: http://evil.example:" + port}, 403},
        {"same host, other port", "POST", set, {"Origin: http://127.0.0.1:1"}, 403},
        {"another of the PC's names than the Host", "POST", set, {"Origin: http://localhost:" + port}, 403},
        {"https", "POST", set, {"Origin: https://127.0.0.1:" + port}, 403},
        {"null origin", "POST", set, {"Origin: null"}, 403},
        {"an origin with a path", "POST", set, {"Origin: http://127.0.0.1:" + port + "/x"}, 403},
        {"a port that is no number", "POST", set, {"Host: localhost:x", "Origin: http://localhost:x"}, 403},
        {"foreign origin reading", "GET", server.url("/sharing/status"), {"Origin: http://evil.example"}, 200},
        {"foreign origin signing in", "POST", server.url("/auth/login"), {"Origin: http://evil.example"}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto headers = c.headers;
        // Each case is signed in as an admin, so the 403s come from the origin and not from a
        // missing session. The login case sends the sharing body as well, so its refusal doesn't
        // depend on a proper sign-in.
        headers.push_back(admin);
        headers.push_back("Content-Type: application/json");
        auto res = http({c.method, c.url, c.method == "GET" ? "" : body, headers});
        EXPECT_EQ(res.status, c.status) << res.body;
        if (c.status == 403) {
            EXPECT_EQ(res.body, R"({"error":"forbidden"})");
        }
    }
}

// Reports, the day's close, backups, restore staging and the import wait on the long-work
// lane; the floor's reads and changes never queue behind them.
TEST(Router, LongWorkGoesToItsOwnLaneAndTheFloorsWorkToTheReadsAndChanges) {
    // Declared before the service so that the database outlives the state built on its pool. No
    // server is started: the service is only asked which lane it would pick.
    test::TestDb db;
    const auto service = build_router(new_server_state(db.pool, 0, db.dir.path()), recording_handlers());
    // Fills in nothing but method and path, so the lane has to follow from the request's head
    // alone, without its body or a handler.
    const auto lane = [&](const std::string& method, const std::string& path) {
        HttpRequest head;
        head.method = method;
        head.path = path;
        return service.lane(head);
    };
    const std::vector<std::pair<std::string, std::string>> long_work = {
        {"GET", "/api/dashboard"},
        {"GET", "/api/reports/day"},
        {"GET", "/api/reports/items"},
        {"GET", "/api/reports/waiters"},
        {"GET", "/api/reports/voids"},
        {"GET", "/api/reports/open-tabs"},
        {"GET", "/api/stock/variance"},
        {"GET", "/api/stock/margin"},
        {"GET", "/api/day/2025-03-01/summary"},
        {"POST", "/api/day/close"},
        {"POST", "/api/backups"},
        {"POST", "/api/backups/cloud/copy"},
        {"GET", "/api/backups/backup-20250301T020000.db/download"},
        {"GET", "/api/backups/restore/files"},
        {"POST", "/api/backups/restore"},
        {"POST", "/api/hub/update/install"},
        {"POST", "/api/import/csv"},
    };
    for (const auto& [method, path] : long_work) EXPECT_EQ(lane(method, path), Lane::long_work) << method << " " << path;
    // Near neighbours of the long work above: GET /api/backups is a plain read while POST to the
    // same path is long work, and a day's /z is a read while its /summary is not.
    const std::vector<std::pair<std::string, std::string>> floor_reads = {
        {"GET", "/api/floor"}, {"GET", "/api/menu"}, {"GET", "/api/orders"}, {"GET", "/api/orders/12"},
        {"GET", "/api/tickets"}, {"GET", "/api/backups"}, {"GET", "/api/day/2025-03-01/z"},
    };
    for (const auto& [method, path] : floor_reads) EXPECT_EQ(lane(method, path), Lane::reads) << method << " " << path;
    // Closing a shift is an ordinary change, unlike closing the day, which is in the long-work
    // list.
    const std::vector<std::pair<std::string, std::string>> floor_changes = {
        {"POST", "/api/orders"}, {"POST", "/api/orders/12/items"}, {"POST", "/api/orders/12/payments"},
        {"POST", "/api/shifts/12/close"},
    };
    for (const auto& [method, path] : floor_changes) EXPECT_EQ(lane(method, path), Lane::changes) << method << " " << path;
    EXPECT_EQ(lane("POST", "/api/tickets/12/print"), Lane::printing);
}

// Looks from the handlers to the routes: a handler attached under a name the table doesn't use
// could never be reached. The other direction, a route without a handler, is the 501 case above.
TEST(Router, AttachedHandlersAllHaveARoute) {
    for (const auto& name : attached_handlers().names())
        EXPECT_TRUE(std::ranges::any_of(route_table(), [&](const RouteSpec& s) { return s.handler == name; })) << name;
}

TEST(Router, TheTraceShowsRequestsButNeitherBodiesNorCookies) {
    log::init_with_directives("http::trace=debug");
    test::LogCapture logs("http::trace");
    {
        // The server lives in its own block, so it has been destroyed by the time the captured
        // lines are read.
        test::TestServer server;
        auto res = http_json("POST", server.url("/auth/recovery/reset?step=1"), R"({"userId":1,"newPin":"4321"})",
                             {"Cookie: bar_session=0123456789abcdef"});
        EXPECT_EQ(res.status, 400);  // no support link in this server
        // Set directly on the running server's state to make the next request fail with 503, which
        // gives the trace a failed response to report.
        server.state->upkeep->tidying = true;
        EXPECT_EQ(http_json("POST", server.url("/api/hub/help"), R"({"message":"4321"})").status, 503);
    }
    log::init_with_directives("");
    const auto lines = logs.lines();
    const auto started = logs.find("debug http::trace: started processing request method=POST uri=/auth/recovery/reset?step=1 version=HTTP/1.1");
    EXPECT_GE(started, 0);
    // The search begins at the started line and must find a later one, so the order of the two
    // lines is checked as well as their presence.
    EXPECT_GT(logs.find("debug http::trace: finished processing request latency=", started), started);
    EXPECT_GE(logs.find("status=400"), 0);
    EXPECT_GE(logs.find("error http::trace: response failed status=503"), 0);
    // Both request bodies contain 4321 and the first request's cookie carries the long hex value,
    // so either text in any captured line means that a body or a cookie was logged.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("4321"), std::string::npos) << line;
        EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tapfold::server
