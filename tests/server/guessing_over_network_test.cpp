// Wrong PINs typed on devices on the venue's network, through the real server: strangers use up
// an account's tries, but its owner's own phone, the PC and a reset PIN still get in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/netns.hpp"
#include "support/raw_connection.hpp"
#include "support/server_runs.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;

struct NetworkReply {
    int status = 0;
    std::string body;
    std::string session;  // "bar_session=..." when one was set
    std::string device;   // "bar_device=..." when one was set
};

// One request on a connection of its own from the given address (empty: the PC's loopback).
NetworkReply ask_from(std::uint16_t port, const std::string& from, const std::string& method, const std::string& path,
               const std::string& body, const std::vector<std::string>& cookies = {}) {
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!cookies.empty()) {
        head += "Cookie: ";
        for (std::size_t i = 0; i < cookies.size(); ++i) head += (i ? "; " : "") + cookies[i];
        head += "\r\n";
    }
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    RawConnection c(port, from);
    if (!c.send(head + body) || !c.closed_by_server(60s)) return {};
    const std::string& got = c.received();
    NetworkReply a;
    std::smatch m;
    if (std::regex_search(got, m, std::regex("^HTTP/1.1 (\\d+)"))) a.status = std::stoi(m[1]);
    if (std::regex_search(got, m, std::regex("set-cookie: (bar_session=[^;]*)", std::regex::icase))) a.session = m[1];
    if (std::regex_search(got, m, std::regex("set-cookie: (bar_device=[^;]*)", std::regex::icase))) a.device = m[1];
    if (const auto end = got.find("\r\n\r\n"); end != std::string::npos) a.body = got.substr(end + 4);
    return a;
}

std::string login_body(std::int64_t user, const std::string& pin) {
    return nlohmann::json{{"userId", user}, {"pin", pin}}.dump();
}

TEST(GuessingOverTheNetwork, StrangersCantKeepAPersonOffTheirOwnPhone) {
    const std::string wendys_phone = "198.51.100.60", guest = "198.51.100.61", second_guest = "198.51.100.62",
                      new_phone = "198.51.100.63", wendys_phone_next_night = "198.51.100.64";
    std::vector<std::string> net = {"link set lo up"};
    for (const auto& ip : {wendys_phone, guest, second_guest, new_phone, wendys_phone_next_night})
        net.push_back("addr add " + std::string(ip) + "/32 dev lo");
    bool ran = test::run_in_new_netns(net, [&] {
        test::RouterRun server;
        server.state->sharing->enabled = true;
        const auto port = server.state->port;
        const auto pc = [&](const std::string& method, const std::string& path, const std::string& body,
                            const std::vector<std::string>& cookies = {}) {
            return ask_from(port, "", method, path, body, cookies);
        };

        const auto owner = pc("POST", "/auth/login", login_body(1, TAPFOLD_TEST_OWNER_PIN));
        ASSERT_EQ(owner.status, 200) << owner.body;
        const auto added = pc("POST", "/api/users", R"({"name":"Wendy","pin":"2580","role":"WAITER"})", {owner.session});
        ASSERT_EQ(added.status, 201) << added.body;
        const std::int64_t wendy = nlohmann::json::parse(added.body).at("id");

        // Wendy signs in on her phone once: it is named for her from then on.
        const auto first = ask_from(port, wendys_phone, "POST", "/auth/login", login_body(wendy, "2580"));
        ASSERT_EQ(first.status, 200) << first.body;
        ASSERT_NE(first.session, "");
        ASSERT_NE(first.device, "");

        // A guest guesses from one address until it is refused; a second guest's tries at her
        // account are refused from the start, wrong or right.
        std::vector<int> guesses;
        for (const auto* pin : {"0000", "1111", "2222", "3333", "4444", "5555"})
            guesses.push_back(ask_from(port, guest, "POST", "/auth/login", login_body(wendy, pin)).status);
        EXPECT_EQ(guesses, (std::vector<int>{401, 401, 401, 401, 401, 429}));
        EXPECT_EQ(ask_from(port, second_guest, "POST", "/auth/login", login_body(wendy, "6666")).status, 429);
        EXPECT_EQ(ask_from(port, second_guest, "POST", "/auth/login", login_body(wendy, "2580")).status, 429);

        // Her own phone, on the address it had or on a new one, signs her in; so does the PC.
        struct Try {
            std::string what, from;
            std::vector<std::string> cookies;
            int status;
        };
        const std::vector<Try> tries = {
            {"her phone", wendys_phone, {first.device}, 200},
            {"her phone on the next night's address", wendys_phone_next_night, {first.device}, 200},
            {"the PC", "", {}, 200},
            {"a phone she never signed in on", new_phone, {}, 429},
            {"the guest's device", guest, {}, 429},
        };
        for (const auto& t : tries) {
            SCOPED_TRACE(t.what);
            const auto a = ask_from(port, t.from, "POST", "/auth/login", login_body(wendy, "2580"), t.cookies);
            EXPECT_EQ(a.status, t.status) << a.body;
        }

        // The Owner resets her PIN from the PC: the new one works on any phone at once.
        const auto reset = pc("PUT", "/api/users/" + std::to_string(wendy),
                              R"({"name":"Wendy","role":"WAITER","active":true,"pin":"1470"})", {owner.session});
        ASSERT_EQ(reset.status, 200) << reset.body;
        EXPECT_EQ(ask_from(port, new_phone, "POST", "/auth/login", login_body(wendy, "1470")).status, 200);
        // The guest's own address is still spent.
        EXPECT_EQ(ask_from(port, guest, "POST", "/auth/login", login_body(wendy, "1470")).status, 429);
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

}  // namespace
}  // namespace tapfold::server
