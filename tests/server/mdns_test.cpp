/*
 * Runs the mDNS responder in a network namespace of its own and talks to it over real UDP sockets.
 * One Peer joins the multicast group to hear announcements and goodbyes, the other asks from a
 * port of its own and gets its replies there. Received datagrams are turned into Packet values,
 * and a predicate passed to receive_until decides when enough has arrived. The steps depend on
 * their order: the peers open before the service is registered, and it is withdrawn only after it
 * has answered. A second test checks, without a network, which descriptions are accepted.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "server/mdns.hpp"
#include "server/mdnsd_c.hpp"
#include "support/netns.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;

// One record of a received answer.
struct Answer {
    std::string name;
    int type = 0;
    // Zero marks a goodbye: the record is to be forgotten.
    unsigned long ttl = 0;
    std::string target;  // PTR and SRV
    int port = 0;        // SRV
    std::string ip;      // A
};

struct Packet {
    // A reply to a direct question repeats the question's id, which ties the two together.
    int id = 0;
    bool response = false;
    std::vector<Answer> answers;
};

// A UDP socket in the test's own network namespace, speaking DNS through libmdnsd's codec.
class Peer {
public:
    // On 5353 in the mDNS group, it sees every multicast answer; on another port it gets the
    // answers meant for it alone.
    explicit Peer(bool in_group) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Both options have to be set before bind, because the responder uses port 5353 on the
        // same machine and the second bind would otherwise fail.
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // Port 0 has the kernel pick a free port. Questions then leave from a port other than
        // 5353, and the responder sends its answer back to that port.
        a.sin_port = htons(in_group ? 5353 : 0);
        // EXPECT is used because a fatal assertion returns from its function, which a constructor
        // doesn't allow.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (in_group) {
            ip_mreq group{};
            ::inet_pton(AF_INET, "224.0.0.251", &group.imr_multiaddr);
            group.imr_interface.s_addr = htonl(INADDR_ANY);
            EXPECT_EQ(::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
        }
    }
    ~Peer() { ::close(fd_); }

    void ask(int id, const char* name, int type) {
        auto m = std::make_unique<::message>();
        // The codec fills in the message step by step and counts on starting from zeros.
        std::memset(m.get(), 0, sizeof(::message));
        m->id = static_cast<unsigned short>(id);
        message_qd(m.get(), const_cast<char*>(name), static_cast<unsigned short>(type), QCLASS_IN);
        // The encoded bytes live inside the message, so it has to outlast the send below.
        unsigned char* data = message_packet(m.get());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5353);
        ::inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
        const auto len = message_packet_len(m.get());
        EXPECT_EQ(::sendto(fd_, data, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), len);
    }

    // Packets until `done` says so or the time is up; true when `done` did.
    bool receive_until(const std::function<bool(const Packet&)>& done, std::chrono::milliseconds limit) {
        // The end is fixed once, so unrelated packets can't stretch the wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            // The cast drops fractions: with 0.6 ms left the count is 0 and the wait is over.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            // Zero means the time ran out and -1 an error; both end the wait as not found.
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
            // message_parse is given no length, so each packet gets a zeroed buffer of the largest
            // size and nothing from an earlier one can be read as part of it.
            std::vector<unsigned char> buf(MAX_PACKET_LEN);
            auto n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) continue;
            if (done(parse(buf))) return true;
        }
    }

private:
    int fd_ = -1;

    static Packet parse(std::vector<unsigned char>& buf) {
        auto m = std::make_unique<::message>();
        std::memset(m.get(), 0, sizeof(::message));
        message_parse(m.get(), buf.data());
        Packet p{m->id, m->header.qr == 1, {}};
        // Looks at the answer section alone; records sent as additional ones are not seen.
        for (int i = 0; i < m->ancount; ++i) {
            const resource& r = m->an[i];
            // The names are copied into strings because the parsed message is freed on return. A
            // missing name becomes an empty one.
            Answer a{r.name ? r.name : "", r.type, r.ttl, {}, 0, {}};
            // The record types share storage in `known`, so a member may be read only after the
            // type has been checked.
            if (r.type == QTYPE_PTR && r.known.ptr.name) a.target = r.known.ptr.name;
            if (r.type == QTYPE_SRV && r.known.srv.name) {
                a.target = r.known.srv.name;
                a.port = r.known.srv.port;
            }
            if (r.type == QTYPE_A) {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &r.known.a.ip, text, sizeof text);
                a.ip = text;
            }
            p.answers.push_back(std::move(a));
        }
        return p;
    }
};

// True when a single record meets the whole condition; matches spread over several records don't
// count.
bool has(const Packet& p, const std::function<bool(const Answer&)>& f) { return std::ranges::any_of(p.answers, f); }

TEST(MdnsResponder, AnnouncesAnswersAndWithdrawsTheService) {
    // The namespace keeps other mDNS responders on the real network out of the test, and the
    // test's announcements off it.
    bool ran = test::run_in_new_netns(test::loopback_multicast_net(), [] {
        Peer group(true);
        Peer asker(false);
        auto responder = start_mdns_responder();
        ASSERT_TRUE(responder) << responder.error().display();
        auto service = describe_service("_http._tcp.local.", "tapfold", "tapfold-test.local.", "127.0.0.1", 8150);
        ASSERT_TRUE(service);
        ASSERT_TRUE((*responder)->register_service(*service));

        // Announced unasked: the service, where it runs and the host's address.
        bool ptr = false, srv = false, a = false;
        EXPECT_TRUE(group.receive_until(
            [&](const Packet& p) {
                ptr = ptr || has(p, [](const Answer& x) {
                          return x.type == QTYPE_PTR && x.name == "_http._tcp.local." && x.target == "tapfold._http._tcp.local." &&
                                 x.ttl > 0;
                      });
                srv = srv || has(p, [](const Answer& x) {
                          return x.type == QTYPE_SRV && x.name == "tapfold._http._tcp.local." && x.port == 8150 &&
                                 x.target == "tapfold-test.local.";
                      });
                a = a || has(p, [](const Answer& x) { return x.type == QTYPE_A && x.name == "tapfold-test.local." && x.ip == "127.0.0.1"; });
                return ptr && srv && a;
            },
            10s));

        // Answers a question, to the one who asked.
        auto answered = [&](int id) {
            return [id](const Packet& p) {
                return p.response && p.id == id &&
                       has(p, [](const Answer& x) { return x.type == QTYPE_PTR && x.target == "tapfold._http._tcp.local."; });
            };
        };
        // This peer isn't in the group, so it can only see an answer sent to it directly.
        asker.ask(0x1234, "_http._tcp.local.", QTYPE_PTR);
        EXPECT_TRUE(asker.receive_until(answered(0x1234), 5s));

        // Withdrawn: a goodbye (time-to-live 0), then no more answers.
        auto withdrawn = (*responder)->unregister(service->fullname());
        ASSERT_TRUE(withdrawn);
        EXPECT_EQ(withdrawn->wait_for(1s), std::future_status::ready);
        // The goodbye may have arrived before this call; it waits in the socket's buffer until
        // read.
        EXPECT_TRUE(group.receive_until(
            [](const Packet& p) {
                return has(p, [](const Answer& x) { return x.type == QTYPE_PTR && x.name == "_http._tcp.local." && x.ttl == 0; });
            },
            5s));
        // A new id keeps a late reply to the first question from counting as an answer to this
        // one.
        asker.ask(0x4321, "_http._tcp.local.", QTYPE_PTR);
        EXPECT_FALSE(asker.receive_until(answered(0x4321), 500ms));
    });
    // The skip stands outside the lambda, so it ends the test itself.
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

// Each refused line changes one argument of the accepted first line: the service type, an empty
// name, a host outside .local., a host of two labels, an IPv6 address and port 0.
TEST(MdnsResponder, DescriptionsThatDontFitAreRefused) {
    EXPECT_TRUE(describe_service("_http._tcp.local.", "tapfold", "tapfold.local.", "192.168.1.5", 8150));
    EXPECT_FALSE(describe_service("http", "tapfold", "tapfold.local.", "192.168.1.5", 8150));
    EXPECT_FALSE(describe_service("_http._tcp.local.", "", "tapfold.local.", "192.168.1.5", 8150));
    EXPECT_FALSE(describe_service("_http._tcp.local.", "tapfold", "tapfold.lan.", "192.168.1.5", 8150));
    EXPECT_FALSE(describe_service("_http._tcp.local.", "tapfold", "a.b.local.", "192.168.1.5", 8150));
    EXPECT_FALSE(describe_service("_http._tcp.local.", "tapfold", "tapfold.local.", "::1", 8150));
    EXPECT_FALSE(describe_service("_http._tcp.local.", "tapfold", "tapfold.local.", "192.168.1.5", 0));
}

}  // namespace
}  // namespace tapfold::server
