#include <atomic>

#include "auth/lock_routes.hpp"
#include "auth/own_account.hpp"
#include "auth/sign_in.hpp"
#include "auth_fixture.hpp"
#include "support/parallel.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

class PinGuessing : public AuthTest {
protected:
    // A sign-in from a device on the network, as its connection's address gives it.
    std::string sign_in_from(const std::string& address, std::int64_t user_id, const std::string& pin) {
        auto r = server::sign_in(*server.state, {address}, server::LoginRequest{user_id, pin});
        return r ? "signed in" : r.error().display();
    }
};

// Four guesses at the Owner, then one's own right PIN, over and over: the own sign-in must not
// buy new guesses at the Owner.
TEST_F(PinGuessing, OnesOwnSignInBetweenGuessesGivesNoNewTries) {
    const auto sam = add_user("Sam", Role::WAITER, "5555");
    int checked = 0, refused = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            const auto status = sign_in(kOwnerId, "0000").status;
            checked += status == 401;
            refused += status == 429;
        }
        sign_in(sam, "5555");
    }
    EXPECT_EQ(checked, 5);
    EXPECT_EQ(refused, 7);
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 429);
    mono.now += std::chrono::seconds(300);
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 200);
}

// Guesses at one account spread over many addresses, each with its own right sign-in between.
TEST_F(PinGuessing, GuessesFromManyAddressesShareTheAccountsCount) {
    const auto sam = add_user("Sam", Role::WAITER, "5555");
    int checked = 0, refused = 0;
    for (int device = 1; device <= 20; ++device) {
        const std::string address = "198.51.100." + std::to_string(device);
        const auto outcome = sign_in_from(address, kOwnerId, "00" + std::to_string(10 + device));
        checked += outcome == "unauthorized";
        refused += outcome == "too many requests";
        EXPECT_EQ(sign_in_from(address, sam, "5555"), "signed in") << address;
    }
    EXPECT_EQ(checked, 5);
    EXPECT_EQ(refused, 15);
    // The Owner's account is refused on the network, while the Owner at the PC signs in.
    EXPECT_EQ(sign_in_from("198.51.100.99", kOwnerId, kOwnerPin), "too many requests");
    EXPECT_EQ(sign_in(kOwnerId, kOwnerPin).status, 200);
    // Other accounts are untouched.
    EXPECT_EQ(sign_in_from("198.51.100.99", sam, "5555"), "signed in");
}

// Each device's own sign-in, all at once: the counts per account hold none of them up.
TEST_F(PinGuessing, FiftyParallelRightPinsForDifferentAccountsAllPass) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 50; ++i) ids.push_back(add_user("Staff " + std::to_string(i), Role::WAITER, "4444"));
    std::atomic<int> next = 0;
    const auto outcomes = run_in_parallel(50, [&] {
        const int i = next++;
        return sign_in_from("198.51.100." + std::to_string(1 + i), ids[static_cast<std::size_t>(i)], "4444");
    });
    EXPECT_EQ(count_of(outcomes, "signed in"), 50);
}

// Mona's sessions on many phones (a lost one among them), each guessing her current PIN: five
// between them, then the change is refused from the network in words; the PC's own goes on.
TEST_F(PinGuessing, WrongCurrentPinsFromManySessionsShareThePersonsCount) {
    const server::Actor mona{add_user("Mona", Role::MANAGER, "3690"), "Mona", Role::MANAGER, false};
    const auto change_from = [&](const std::string& address, int session, const std::string& current) {
        server::HttpRequest req;
        req.peer_ip = address;
        req.headers.push_back({"cookie", "bar_session=session" + std::to_string(session)});
        auto r = server::change_own_pin(*server.state, req, mona, {current, "1470"});
        return r ? "changed" : r.error().display();
    };
    for (int n = 1; n <= 5; ++n)
        ASSERT_EQ(change_from("198.51.100." + std::to_string(n), n, "000" + std::to_string(n)),
                  "bad request: your current PIN isn't right");
    EXPECT_EQ(change_from("198.51.100.6", 6, "3690"),
              "too many wrong PINs for Mona: change the PIN on the main computer, or wait 5 minutes");
    // Her sign-in count is apart, and so is the PC.
    EXPECT_EQ(sign_in_from("198.51.100.6", mona.id, "3690"), "signed in");
    EXPECT_EQ(change_from("127.0.0.1", 7, "3690"), "changed");
}

TEST_F(PinGuessing, WrongPublisherPinsCountAtTheirAddressAndNeverLockThePcOut) {
    const server::Actor owner{kOwnerId, "Owner", Role::ADMIN, false};
    server::HttpRequest pc, device;
    pc.peer_ip = "127.0.0.1";
    device.peer_ip = "198.51.100.7";
    ASSERT_TRUE(server::post_security_pin(*server.state, pc, owner, {"open-sesame", std::nullopt}));
    for (int i = 0; i < 5; ++i) {
        auto r = server::post_security_unlock(*server.state, device, owner, {"wrong-guess"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().status(), 400u);
    }
    auto locked = server::post_security_unlock(*server.state, device, owner, {"open-sesame"});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().text, "too many wrong tries - wait 15 minutes and try again");
    // The address is spent for staff PINs too.
    EXPECT_EQ(sign_in_from(device.peer_ip, kOwnerId, kOwnerPin), "too many requests");
    // The PC's own window unlocks all the same.
    EXPECT_TRUE(server::post_security_unlock(*server.state, pc, owner, {"open-sesame"}));
}

// Admins' sessions on many addresses, guessing the publisher PIN: the lock counts every try on
// the network together, so five between them lock it, and the PC's own window still unlocks.
TEST_F(PinGuessing, WrongPublisherPinsFromManyAddressesShareTheLocksCount) {
    const server::Actor owner{kOwnerId, "Owner", Role::ADMIN, false};
    const auto from = [](const std::string& address, int session) {
        server::HttpRequest req;
        req.peer_ip = address;
        req.headers.push_back({"cookie", "bar_session=session" + std::to_string(session)});
        return req;
    };
    ASSERT_TRUE(server::post_security_pin(*server.state, from("127.0.0.1", 0), owner, {"open-sesame", std::nullopt}));
    for (int n = 1; n <= 5; ++n)
        ASSERT_FALSE(server::post_security_unlock(*server.state, from("198.51.100." + std::to_string(n), n), owner,
                                                  {"wrong-guess"}));
    auto locked = server::post_security_unlock(*server.state, from("198.51.100.6", 6), owner, {"open-sesame"});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().text, "too many wrong tries - wait 15 minutes and try again");
    EXPECT_TRUE(server::post_security_unlock(*server.state, from("127.0.0.1", 7), owner, {"open-sesame"}));
}

}  // namespace
