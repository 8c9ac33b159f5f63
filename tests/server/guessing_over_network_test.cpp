// Wrong PINs typed on devices on the venue's network, through the real server: strangers use up
// an account's tries, but its owner's own phone (also after a restart), the PC, a reset PIN and
// approvals typed in staff's own sessions still get in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstdio>
#include <regex>
#include <thread>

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

// The sentence of a refusal.
std::string error_of(const NetworkReply& reply) {
    const auto body = nlohmann::json::parse(reply.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "no JSON: " + reply.body;
}

std::string login_body(std::int64_t user, const std::string& pin) {
    return nlohmann::json{{"userId", user}, {"pin", pin}}.dump();
}

// The network namespace's addresses, each on its loopback, and the PC's loopback up.
std::vector<std::string> net_of(const std::vector<std::string>& addresses) {
    std::vector<std::string> net = {"link set lo up"};
    for (const auto& ip : addresses) net.push_back("addr add " + ip + "/32 dev lo");
    return net;
}

// The Owner signed in at the PC: the session cookie.
std::string owner_at_the_pc(std::uint16_t port) {
    const auto owner = ask_from(port, "", "POST", "/auth/login", login_body(1, TAPFOLD_TEST_OWNER_PIN));
    EXPECT_EQ(owner.status, 200) << owner.body;
    return owner.session;
}

// A guest's six wrong PINs at the account from one address: the answers' statuses.
std::vector<int> six_wrong_pins(std::uint16_t port, const std::string& from, std::int64_t user) {
    std::vector<int> statuses;
    for (const auto* pin : {"0000", "1111", "2222", "3333", "4444", "5555"})
        statuses.push_back(ask_from(port, from, "POST", "/auth/login", login_body(user, pin)).status);
    return statuses;
}
const std::vector<int> kRefusedAfterFive = {401, 401, 401, 401, 401, 429};

// A person added by the Owner at the PC; their id.
std::int64_t add_person(std::uint16_t port, const std::string& owner_session, const std::string& body) {
    const auto added = ask_from(port, "", "POST", "/api/users", body, {owner_session});
    EXPECT_EQ(added.status, 201) << added.body;
    return nlohmann::json::parse(added.body).at("id");
}

TEST(GuessingOverTheNetwork, StrangersCantKeepAPersonOffTheirOwnPhone) {
    const std::string wendys_phone = "198.51.100.60", guest = "198.51.100.61", second_guest = "198.51.100.62",
                      new_phone = "198.51.100.63", wendys_phone_next_night = "198.51.100.64";
    bool ran = test::run_in_new_netns(net_of({wendys_phone, guest, second_guest, new_phone, wendys_phone_next_night}),
                                      [&] {
        test::RouterRun server;
        server.state->sharing->enabled = true;
        const auto port = server.state->port;
        const auto pc = [&](const std::string& method, const std::string& path, const std::string& body,
                            const std::vector<std::string>& cookies = {}) {
            return ask_from(port, "", method, path, body, cookies);
        };

        const auto owner = owner_at_the_pc(port);
        const auto wendy = add_person(port, owner, R"({"name":"Wendy","pin":"2580","role":"WAITER"})");

        // Wendy signs in on her phone once: it is named for her from then on.
        const auto first = ask_from(port, wendys_phone, "POST", "/auth/login", login_body(wendy, "2580"));
        ASSERT_EQ(first.status, 200) << first.body;
        ASSERT_NE(first.session, "");
        ASSERT_NE(first.device, "");

        // A guest guesses from one address until it is refused; a second guest's tries at her
        // account are refused from the start, wrong or right.
        EXPECT_EQ(six_wrong_pins(port, guest, wendy), kRefusedAfterFive);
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
                              R"({"name":"Wendy","role":"WAITER","active":true,"pin":"1470"})", {owner});
        ASSERT_EQ(reset.status, 200) << reset.body;
        EXPECT_EQ(ask_from(port, new_phone, "POST", "/auth/login", login_body(wendy, "1470")).status, 200);
        // The guest's own address is still spent.
        EXPECT_EQ(ask_from(port, guest, "POST", "/auth/login", login_body(wendy, "1470")).status, 429);
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

TEST(GuessingOverTheNetwork, AGuestCantStopApprovalsAtTheTables) {
    const std::string wendys_phone = "198.51.100.70", monas_phone = "198.51.100.71", sams_phone = "198.51.100.72",
                      guest = "198.51.100.73";
    bool ran = test::run_in_new_netns(net_of({wendys_phone, monas_phone, sams_phone, guest}), [&] {
        test::RouterRun server;
        server.state->sharing->enabled = true;
        const auto port = server.state->port;
        const auto owner = owner_at_the_pc(port);
        const auto wendy = add_person(port, owner, R"({"name":"Wendy","pin":"2580","role":"WAITER"})");
        const auto mona = add_person(port, owner, R"({"name":"Mona","pin":"3690","role":"MANAGER"})");
        const auto sam = add_person(port, owner, R"({"name":"Sam","pin":"1470","role":"WAITER"})");

        // Each signs in on their own phone.
        const auto wendys = ask_from(port, wendys_phone, "POST", "/auth/login", login_body(wendy, "2580"));
        const auto monas = ask_from(port, monas_phone, "POST", "/auth/login", login_body(mona, "3690"));
        const auto sams = ask_from(port, sams_phone, "POST", "/auth/login", login_body(sam, "1470"));
        ASSERT_EQ(wendys.status, 200);
        ASSERT_EQ(monas.status, 200);
        ASSERT_EQ(sams.status, 200);

        // Wendy's bill, with drinks on it.
        const auto opened = ask_from(port, wendys_phone, "POST", "/api/orders", R"({"kind":"COUNTER"})",
                                     {wendys.session, wendys.device});
        ASSERT_EQ(opened.status, 200) << opened.body;
        const std::int64_t bill = nlohmann::json::parse(opened.body).at("id");
        auto c = server.db.conn();
        std::vector<std::int64_t> lines;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(c->execute("INSERT INTO order_items (order_id, name, quantity, unit_price, business_day, added_by, "
                                   "added_at) SELECT id, 'Beer', 1, 1000, business_day, ?2, opened_at FROM orders "
                                   "WHERE id = ?1",
                                   bill, wendy));
            lines.push_back(c->last_insert_rowid());
        }
        const auto void_with = [&](const NetworkReply& who, const std::string& from, std::int64_t line,
                                   const std::string& pin) {
            const nlohmann::json body = {{"itemId", line},
                                         {"quantity", 1},
                                         {"reason", "spilt"},
                                         {"approval", {{"userId", mona}, {"pin", pin}}}};
            return ask_from(port, from, "POST", "/api/orders/" + std::to_string(bill) + "/void", body.dump(),
                            {who.session, who.device});
        };

        // A guest spends Mona's sign-in tries.
        EXPECT_EQ(six_wrong_pins(port, guest, mona), kRefusedAfterFive);

        // Mona at Wendy's side approves a void on Wendy's phone all the same.
        const auto approved = void_with(wendys, wendys_phone, lines[0], "3690");
        EXPECT_EQ(approved.status, 200) << approved.body;

        // Sam guessing Mona's PIN in his own session is stopped after five, even at her right PIN.
        std::vector<int> sams_guesses;
        for (const auto* pin : {"0001", "0002", "0003", "0004", "0005", "3690"})
            sams_guesses.push_back(void_with(sams, sams_phone, lines[1], pin).status);
        EXPECT_EQ(sams_guesses, (std::vector<int>{400, 400, 400, 400, 400, 429}));

        // His five were Mona's five on the network: Wendy is told to approve at the PC for now.
        const auto after_sam = void_with(wendys, wendys_phone, lines[2], "3690");
        EXPECT_EQ(after_sam.status, 429);
        EXPECT_EQ(error_of(after_sam), "too many wrong PINs for Mona: approve on the main computer, or wait 5 minutes");
        // Mona's own phone still signs her in, and she voids it there herself.
        const auto monas_again =
            ask_from(port, monas_phone, "POST", "/auth/login", login_body(mona, "3690"), {monas.device});
        EXPECT_EQ(monas_again.status, 200);
        EXPECT_EQ(void_with(monas_again, monas_phone, lines[2], "").status, 200);
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

// The issue's attack: a waiter's PIN signed in on twenty phones, each guessing the manager's
// PIN through drawer openings at once with the others.
TEST(GuessingOverTheNetwork, TwentyPhonesWithAWaitersPinGetFiveGuessesAtAManager) {
    std::vector<std::string> phones;
    for (int i = 0; i < 20; ++i) phones.push_back("198.51.100." + std::to_string(100 + i));
    const std::string late_phone = "198.51.100.130";
    auto addresses = phones;
    addresses.push_back(late_phone);
    bool ran = test::run_in_new_netns(net_of(addresses), [&] {
        test::RouterRun server;
        server.state->sharing->enabled = true;
        const auto port = server.state->port;
        const auto owner = owner_at_the_pc(port);
        const auto wendy = add_person(port, owner, R"({"name":"Wendy","pin":"2580","role":"WAITER"})");
        const auto sam = add_person(port, owner, R"({"name":"Sam","pin":"1470","role":"WAITER"})");
        const auto mona = add_person(port, owner, R"({"name":"Mona","pin":"3690","role":"MANAGER"})");
        const auto open_drawer = [&](const std::string& from, const NetworkReply& who, std::int64_t approver,
                                     const std::string& pin) {
            const nlohmann::json body = {{"openingFloat", 0}, {"approval", {{"userId", approver}, {"pin", pin}}}};
            return ask_from(port, from, "POST", "/api/shifts", body.dump(), {who.session, who.device});
        };

        std::vector<NetworkReply> signed_in;
        for (const auto& phone : phones) {
            signed_in.push_back(ask_from(port, phone, "POST", "/auth/login", login_body(wendy, "2580")));
            ASSERT_EQ(signed_in.back().status, 200) << phone;
        }
        std::vector<std::vector<int>> statuses(phones.size());
        {
            std::vector<std::thread> guessers;
            for (std::size_t i = 0; i < phones.size(); ++i)
                guessers.emplace_back([&, i] {
                    for (std::size_t k = 0; k < 5; ++k) {
                        char pin[8];
                        std::snprintf(pin, sizeof pin, "%04zu", i * 5 + k);  // never Mona's 3690
                        statuses[i].push_back(open_drawer(phones[i], signed_in[i], mona, pin).status);
                    }
                });
            for (auto& g : guessers) g.join();
        }
        int checked = 0, refused = 0;
        for (const auto& of_phone : statuses)
            for (int status : of_phone) {
                checked += status == 400;
                refused += status == 429;
            }
        EXPECT_EQ(checked, 5);
        EXPECT_EQ(refused, 95);

        // Her right PIN from the network is refused in words until the 300 s pass; the Owner's
        // approves there.
        const auto late = ask_from(port, late_phone, "POST", "/auth/login", login_body(wendy, "2580"));
        ASSERT_EQ(late.status, 200);
        const auto right_pin = open_drawer(late_phone, late, mona, "3690");
        EXPECT_EQ(right_pin.status, 429);
        EXPECT_EQ(error_of(right_pin), "too many wrong PINs for Mona: approve on the main computer, or wait 5 minutes");
        EXPECT_EQ(open_drawer(late_phone, late, 1, TAPFOLD_TEST_OWNER_PIN).status, 200);

        // Sam at the till opens his drawer with Mona's PIN.
        const auto sam_at_the_pc = ask_from(port, "", "POST", "/auth/login", login_body(sam, "1470"));
        ASSERT_EQ(sam_at_the_pc.status, 200);
        EXPECT_EQ(open_drawer("", sam_at_the_pc, mona, "3690").status, 200);

        // The Owner reads each wrong PIN in the audit log: Wendy typed it, for Mona, on a phone.
        const auto log = ask_from(port, "", "GET", "/api/audit-log?area=security", "", {owner});
        ASSERT_EQ(log.status, 200) << log.body;
        int wrong_pins = 0;
        for (const auto& entry : nlohmann::json::parse(log.body)) {
            if (entry.at("action") != "approval.failed") continue;
            ++wrong_pins;
            EXPECT_EQ(entry.at("userName"), "Wendy");
            EXPECT_EQ(entry.at("entityId"), mona);
            EXPECT_TRUE(std::regex_match(entry.at("summary").get<std::string>(),
                                         std::regex(R"(A wrong manager PIN for Mona was entered from 198\.51\.100\.1[01]\d)")))
                << entry.at("summary");
        }
        EXPECT_EQ(wrong_pins, 5);
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

// A shared venue phone is known for everyone who signed in on it; its cookie copied to other
// devices gets five guesses at an account, like one address.
TEST(GuessingOverTheNetwork, ACopiedCookieOfAKnownPhoneGetsFiveGuesses) {
    const std::string shared_phone = "198.51.100.90", monas_phone = "198.51.100.91", guest = "198.51.100.92";
    const std::vector<std::string> copies = {"198.51.100.93", "198.51.100.94", "198.51.100.95", "198.51.100.96"};
    auto addresses = copies;
    for (const auto& a : {shared_phone, monas_phone, guest}) addresses.push_back(a);
    bool ran = test::run_in_new_netns(net_of(addresses), [&] {
        test::RouterRun server;
        server.state->sharing->enabled = true;
        const auto port = server.state->port;
        const auto owner = owner_at_the_pc(port);
        const auto wendy = add_person(port, owner, R"({"name":"Wendy","pin":"2580","role":"WAITER"})");
        const auto mona = add_person(port, owner, R"({"name":"Mona","pin":"3690","role":"MANAGER"})");
        const auto sign_in = [&](const std::string& from, std::int64_t user, const std::string& pin,
                                 const std::string& device) {
            return ask_from(port, from, "POST", "/auth/login", login_body(user, pin),
                            device.empty() ? std::vector<std::string>{} : std::vector<std::string>{device});
        };

        // Wendy and Mona both signed in on the shared phone; Mona on her own too.
        const auto shared = sign_in(shared_phone, wendy, "2580", "");
        ASSERT_EQ(shared.status, 200);
        ASSERT_EQ(sign_in(shared_phone, mona, "3690", shared.device).status, 200);
        const auto monas = sign_in(monas_phone, mona, "3690", "");
        ASSERT_EQ(monas.status, 200);

        // A guest spends Mona's tries; the shared phone still signs her in.
        EXPECT_EQ(six_wrong_pins(port, guest, mona), kRefusedAfterFive);
        EXPECT_EQ(sign_in(shared_phone, mona, "3690", shared.device).status, 200);

        // The shared phone's cookie, copied to four devices, guesses at Mona four times from each.
        std::vector<int> statuses;
        for (const auto& copy : copies)
            for (const auto* pin : {"0001", "0002", "0003", "0004"})
                statuses.push_back(sign_in(copy, mona, pin, shared.device).status);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 5);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 11);

        // That cookie is spent at Mona's account, like an address: her right PIN there too.
        struct Try {
            std::string what, from;
            std::int64_t user;
            std::string pin, device;
            int status;
        };
        const std::vector<Try> tries = {
            {"Mona with the copied cookie", copies[0], mona, "3690", shared.device, 429},
            {"Mona on the shared phone", shared_phone, mona, "3690", shared.device, 429},
            {"Wendy on the shared phone", shared_phone, wendy, "2580", shared.device, 200},
            {"Mona on her own phone", monas_phone, mona, "3690", monas.device, 200},
            {"Mona at the PC", "", mona, "3690", "", 200},
        };
        for (const auto& t : tries) {
            SCOPED_TRACE(t.what);
            EXPECT_EQ(sign_in(t.from, t.user, t.pin, t.device).status, t.status);
        }
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

// The program restarts every morning; a phone a person signed in on before is still theirs.
TEST(GuessingOverTheNetwork, HerOwnPhoneIsStillKnownAfterARestart) {
    const std::string wendys_phone = "198.51.100.80", guest = "198.51.100.81", new_phone = "198.51.100.82",
                      wendys_phone_next_day = "198.51.100.83";
    bool ran = test::run_in_new_netns(net_of({wendys_phone, guest, new_phone, wendys_phone_next_day}), [&] {
        test::RouterRun server;
        server.state->sharing->enabled = true;
        const auto wendy = add_person(server.state->port, owner_at_the_pc(server.state->port),
                                      R"({"name":"Wendy","pin":"2580","role":"WAITER"})");
        const auto first = ask_from(server.state->port, wendys_phone, "POST", "/auth/login", login_body(wendy, "2580"));
        ASSERT_EQ(first.status, 200) << first.body;
        ASSERT_NE(first.device, "");

        server.restart();
        server.state->sharing->enabled = true;
        const auto port = server.state->port;
        EXPECT_EQ(six_wrong_pins(port, guest, wendy), kRefusedAfterFive);

        struct Try {
            std::string what, from;
            std::vector<std::string> cookies;
            int status;
        };
        const std::vector<Try> tries = {
            {"her phone", wendys_phone_next_day, {first.device}, 200},
            {"a phone never seen", new_phone, {}, 429},
            {"a made-up device name", new_phone, {"bar_device=" + std::string(64, 'a')}, 429},
            {"the PC", "", {}, 200},
        };
        for (const auto& t : tries) {
            SCOPED_TRACE(t.what);
            const auto a = ask_from(port, t.from, "POST", "/auth/login", login_body(wendy, "2580"), t.cookies);
            EXPECT_EQ(a.status, t.status) << a.body;
        }
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

}  // namespace
}  // namespace tapfold::server
