// The devices each person signed in on, as the database keeps them for the sign-in limiter.
#include "auth/known_devices.hpp"
#include "auth/sign_in.hpp"
#include "auth_fixture.hpp"
#include "db/columns.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

class KnownDevices : public AuthTest {
protected:
    std::unique_ptr<db::Connection> c = server.db.conn();
    bool known(const std::string& device, std::int64_t user) { return server::is_known_device(*c, device, user).value(); }
    void used(const std::string& device, std::int64_t user, const std::string& age) {
        ASSERT_TRUE(c->execute("UPDATE known_devices SET last_used_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1) "
                               "WHERE user_id = ?2 AND device_hash = ?3",
                               age, user, server::session_token_hash(device)));
    }
};

TEST_F(KnownDevices, KeptAsAHashForAYearAfterTheirLastSignIn) {
    const auto sam = add_user("Sam", Role::WAITER, "5555");
    ASSERT_TRUE(server::remember_device(*c, "sam's phone", sam));
    EXPECT_TRUE(known("sam's phone", sam));
    EXPECT_FALSE(known("sam's phone", kOwnerId));
    EXPECT_FALSE(known("another phone", sam));
    // Only a hash of the cookie is stored.
    EXPECT_EQ(count("SELECT count(*) FROM known_devices WHERE device_hash LIKE '%phone%'"), 0);

    used("sam's phone", sam, "-364 days");
    EXPECT_TRUE(known("sam's phone", sam));
    used("sam's phone", sam, "-366 days");
    EXPECT_FALSE(known("sam's phone", sam));
    // A sign-in there makes it known again; anyone's sign-in forgets year-old devices.
    ASSERT_TRUE(server::remember_device(*c, "sam's phone", sam));
    EXPECT_TRUE(known("sam's phone", sam));
    ASSERT_TRUE(server::remember_device(*c, "the till's tablet", kOwnerId));
    used("the till's tablet", kOwnerId, "-366 days");
    ASSERT_TRUE(server::remember_device(*c, "sam's phone", sam));
    EXPECT_EQ(count("SELECT count(*) FROM known_devices"), 1);
}

TEST_F(KnownDevices, EachAccountKeepsItsMostRecentlyUsedTen) {
    const auto sam = add_user("Sam", Role::WAITER, "5555");
    ASSERT_TRUE(server::remember_device(*c, "the owner's phone", kOwnerId));
    for (int i = 0; i < 12; ++i) {
        const std::string device = "device " + std::to_string(i);
        ASSERT_TRUE(server::remember_device(*c, device, sam));
        used(device, sam, "-" + std::to_string(100 - i) + " days");  // device 11 is the newest
    }
    // The eleventh and twelfth pushed out the least recently used, devices 0 and 1; device 0
    // signing in again comes back as the newest and pushes out device 2.
    ASSERT_TRUE(server::remember_device(*c, "device 0", sam));
    EXPECT_EQ(count("SELECT count(*) FROM known_devices WHERE user_id = " + std::to_string(sam)), 10);
    EXPECT_TRUE(known("device 0", sam));
    EXPECT_FALSE(known("device 1", sam));
    EXPECT_FALSE(known("device 2", sam));
    EXPECT_TRUE(known("device 3", sam));
    EXPECT_TRUE(known("device 11", sam));
    EXPECT_TRUE(known("the owner's phone", kOwnerId));
}

// A sign-in on a phone names it for that person; the PC's own window is never remembered (its
// count is apart anyway), and deactivating the person forgets their phones.
TEST_F(KnownDevices, SignInRemembersTheNetworksDevicesAndDeactivationForgetsThem) {
    const auto sam = add_user("Sam", Role::WAITER, "5555");
    const auto on_phone = server::sign_in(*server.state, {"198.51.100.5"}, server::LoginRequest{sam, "5555"});
    ASSERT_TRUE(on_phone);
    ASSERT_TRUE(server::sign_in(*server.state, {"127.0.0.1"}, server::LoginRequest{sam, "5555"}));
    EXPECT_EQ(count("SELECT count(*) FROM known_devices WHERE user_id = " + std::to_string(sam)), 1);
    std::string device;
    for (const auto& h : on_phone->headers)
        if (h.value.starts_with("bar_device=")) device = h.value.substr(11, 64);
    EXPECT_TRUE(known(device, sam));

    const auto admin = owner();
    const auto off = send("PUT", "/api/users/" + std::to_string(sam), R"({"name":"Sam","role":"WAITER","active":false})",
                          admin.cookie);
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(count("SELECT count(*) FROM known_devices"), 0);
}

}  // namespace
