// What the server answers to requests HTTP has rules for: 100 Continue, heads and bodies it
// can't take, and services that throw.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "server/attach.hpp"
#include "server/router.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/raw_connection.hpp"
#include "support/server_runs.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;
using test::http;
using test::http_get;
using test::RawConnection;

// The requests are written out as raw bytes, since an ordinary HTTP client would refuse to send
// most of them. Each case gets a fresh connection because the server ends it after the refusal:
// once framing is in doubt, it can't tell where a next request would begin.
TEST(HttpProtocol, RequestsThatCantBeTakenAreAnsweredThenClosed) {
    ServeLimits limits;
    // A small limit lets the cases stop one byte past it: Content-Length 1025, and a chunk of
    // hexadecimal 401, which is 4 * 256 + 1 = 1025 bytes.
    limits.body_limit = 1'024;
    test::Echo echo;
    test::PlainRun server(limits, echo.service());
    struct Case {
        std::string what;
        std::string sent;
        std::string status_line;
    };
    // Ends after the Host line without the blank line, so that each case can add its own headers
    // and close the head itself.
    const std::string post = "POST /x HTTP/1.1\r\nHost: a\r\n";
    const std::vector<Case> cases = {
        {"a head over its limit", "GET / HTTP/1.1\r\nHost: a\r\nX-Filler: " + std::string(70'000, 'f') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a request line of garbage", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a method of control bytes", "G\x01T / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a version that isn't one", "GET / HTTP/one\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a length, then chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"chunked, then a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"two lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {"a length that is no number", post + "Content-Length: five\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a length over the body limit", post + "Content-Length: 1025\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {"chunks over the body limit", post + "Transfer-Encoding: chunked\r\n\r\n401\r\n" + std::string(1'025, 'b') + "\r\n0\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection conn(server.port);
        conn.send(c.sent);
        // Waiting for the close first means the answer is looked at when nothing more can follow
        // it.
        EXPECT_TRUE(conn.closed_by_server(5s));
        EXPECT_TRUE(conn.received().starts_with(c.status_line + "\r\n")) << conn.received();
        EXPECT_NE(conn.received().find("Connection: close\r\n"), std::string::npos);
    }
    // One server and one counter serve the whole table, so a zero here covers each case, including
    // the chunked ones whose heads were in order and whose bodies were not.
    EXPECT_EQ(*echo.calls, 0);

    // At the limits themselves the requests are served.
    RawConnection fits(server.port);
    // The limit is inclusive: 1024 bytes pass where 1025 were refused. A served connection could
    // stay open, so the request asks for the close that the next line waits for.
    fits.send(post + "Content-Length: 1024\r\nConnection: close\r\n\r\n" + std::string(1'024, 'b'));
    EXPECT_TRUE(fits.closed_by_server(5s));
    EXPECT_TRUE(fits.received().starts_with("HTTP/1.1 200 OK\r\n")) << fits.received();
    EXPECT_EQ(*echo.calls, 1);
}

// What anyone may send before signing in, and the client's files, take a small body: a
// larger one is refused on its head, or as it grows past the limit. Signed-in work is not.
TEST(HttpProtocol, PublicRoutesAndTheClientsFilesTakeOnlyASmallBody) {
    test::RouterRun server;
    // One byte over the limit, the smallest body that has to be refused on the public routes.
    const std::string big(kPublicBodyLimit + 1, 'x');
    // Chunk sizes are written in hexadecimal, so 1025 becomes "401". A 64-bit size needs at most
    // 16 digits, which the buffer holds with room for the terminator.
    const auto hex = [](std::size_t n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%zx", n);
        return std::string(buf);
    };
    struct Case {
        std::string what;
        std::string sent;
        bool refused;
    };
    const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n";
    // The cases that announce more never send their body, so an answer can only come from the
    // head. A server that waited for the body would leave the read below to run out of time.
    const std::vector<Case> cases = {
        {"a sign-in announcing more", "POST /auth/login" + head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n",
         true},
        {"a chunked sign-in growing past it",
         "POST /auth/login" + head + "Transfer-Encoding: chunked\r\n\r\n" + hex(big.size()) + "\r\n" + big + "\r\n0\r\n\r\n",
         true},
        {"a recovery request announcing more",
         "POST /auth/recovery/request" + head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n", true},
        {"a body for one of the client's files",
         "POST /index.html" + head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n", true},
        {"a sign-in of the usual size",
         "POST /auth/login" + head + "Content-Length: 22\r\n\r\n{\"userId\":1,\"pin\":\"0\"}", false},
        {"a large body for signed-in work",
         "POST /api/orders" + head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection conn(server.state->port);
        conn.send(c.sent);
        EXPECT_TRUE(conn.read_until("\r\n\r\n", std::chrono::minutes(1)));
        // Compared in both directions: a case that isn't refused may get another status, such as
        // one for a wrong PIN or a missing session, but not 413.
        EXPECT_EQ(conn.received().starts_with("HTTP/1.1 413 "), c.refused) << conn.received();
    }
}

TEST(HttpProtocol, ExpectContinueGetsItsGoAheadBeforeTheBodyIsRead) {
    ServeLimits limits;
    limits.body_limit = 1'024;
    test::Echo echo;
    test::PlainRun server(limits, echo.service());

    RawConnection conn(server.port);
    // The body is held back, so the server has to speak first. If it waited for the five bytes
    // instead, the next read would time out.
    conn.send("POST /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    ASSERT_TRUE(conn.read_until("\r\n\r\n", 2s));
    // The whole text is compared, which shows that no final answer was sent along with the
    // go-ahead.
    EXPECT_EQ(conn.received(), "HTTP/1.1 100 Continue\r\n\r\n");
    conn.send("hello");
    ASSERT_TRUE(conn.read_until("hello", 2s)) << conn.received();
    // The final answer follows the interim one on the same connection, so its status line is
    // searched for rather than expected at the start.
    EXPECT_NE(conn.received().find("HTTP/1.1 200 OK\r\n"), std::string::npos);

    // A body the server won't take is refused in place of the go-ahead.
    RawConnection too_big(server.port);
    too_big.send("POST /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n");
    EXPECT_TRUE(too_big.closed_by_server(5s));
    EXPECT_TRUE(too_big.received().starts_with("HTTP/1.1 413 ")) << too_big.received();
    EXPECT_EQ(too_big.received().find("100 Continue"), std::string::npos);

    // Without a body to send there is nothing to go ahead with.
    RawConnection empty(server.port);
    // The read stops at the first blank line, so a needless 100 Continue would be what it finds,
    // and the check for 200 would fail.
    empty.send("POST /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(empty.read_until("\r\n\r\n", 2s));
    EXPECT_TRUE(empty.received().starts_with("HTTP/1.1 200 OK\r\n")) << empty.received();
    // The "hello" request and the empty one reached the service; the one announcing 5000 bytes did
    // not.
    EXPECT_EQ(*echo.calls, 2);
}

TEST(HttpProtocol, AServiceThatThrowsIsAnswered500AndTheServerGoesOn) {
    test::LogCapture logs("tapfold_lib::error");
    // Throws at two stages, while screening and while handling. Returning nullopt from the screen
    // lets a request go on to its lane and handler.
    RequestService throwing{
        .screen = [](const HttpRequest& head) -> std::optional<HttpResponse> {
            if (head.path == "/screen") throw std::runtime_error("screen broke");
            return std::nullopt;
        },
        .lane = [](const HttpRequest& head) { return head.path.ends_with("/io") ? Lane::io : lane_for_method(head.method); },
        .handle = [](HttpRequest& r) -> HttpResponse {
            if (r.path.starts_with("/std")) throw std::runtime_error("handler broke");
            // An int doesn't derive from std::exception, so a handler for that type alone would
            // miss it. It has no message either, which is why the log speaks of an unknown type.
            if (r.path.starts_with("/other")) throw 42;
            return text_response(200, "fine");
        },
    };
    test::PlainRun server({}, throwing);
    struct Case {
        std::string method, path;
    };
    // The same failures are tried on the lanes for reads and for changes, and on the I/O thread
    // through the paths ending in "/io", because an exception escaping any of these threads would
    // end the process.
    for (const auto& c : std::vector<Case>{{"GET", "/screen"}, {"GET", "/std"}, {"POST", "/std"}, {"GET", "/std/io"},
                                           {"GET", "/other"}, {"PUT", "/other"}, {"GET", "/other/io"}}) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto res = http({c.method, server.url(c.path)});
        EXPECT_EQ(res.status, 500);
        // The client gets the same text whatever was thrown; the exception's own message goes to
        // the log.
        EXPECT_EQ(res.body, R"({"error":"internal server error"})");
        EXPECT_EQ(http_get(server.url("/fine")).body, "fine");
    }
    // A method and path pair occurs once in the table, so a count of one also rules out a failure
    // being logged twice.
    EXPECT_EQ(logs.count("internal error: GET /screen threw: screen broke"), 1u);
    EXPECT_EQ(logs.count("internal error: POST /std threw: handler broke"), 1u);
    EXPECT_EQ(logs.count("internal error: PUT /other threw: an exception of unknown type"), 1u);
}

TEST(HttpProtocol, AHandlerThatThrowsBehindTheRouterIsAnswered500) {
    HandlerRegistry handlers = attached_handlers();
    // The registry starts with the usual handlers, and binding these names puts throwing ones in
    // their place. The rest stay as they were, which the last request relies on.
    handlers.add_bound("get_settings_branding", [](ServerState&, RequestContext&) -> HttpResponse {
        throw std::runtime_error("branding broke");
    });
    handlers.add_bound("list_sign_in_users", [](ServerState&, RequestContext&) -> HttpResponse { throw 42; });
    test::RouterRun server(handlers);
    // Both routes answer without a session, so the requests get as far as the throwing handlers
    // instead of stopping at a sign-in check.
    for (const std::string path : {"/api/settings/branding", "/auth/staff"}) {
        SCOPED_TRACE(path);
        auto res = http_get(server.url(path));
        EXPECT_EQ(res.status, 500);
        EXPECT_EQ(res.body, R"({"error":"internal server error"})");
    }
    EXPECT_EQ(http_get(server.url("/api/server-info")).status, 200);
}

}  // namespace
}  // namespace tapfold::server
