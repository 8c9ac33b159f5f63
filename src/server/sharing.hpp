#pragma once
// LAN sharing: the switch that lets other devices on the venue's network use the server, the
// devices seen lately, the mDNS announcement, the two routes that show and change them, and
// the LAN gate that enforces the switch.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "server/mdns.hpp"

namespace tapfold::server {

struct ServerState;

inline constexpr std::string_view kMdnsServiceType = "_http._tcp.local.";
inline constexpr std::string_view kMdnsInstanceName = "tapfold";
inline constexpr std::string_view kMdnsHostName = "tapfold.local.";
inline constexpr std::chrono::seconds kPeerWindow{60};

struct SharingState {
    std::shared_ptr<MdnsResponder> responder;  // null when it failed to start
    std::mutex active_peers_mutex;             // "active_peers lock"
    std::map<std::string, clock::MonoTime> active_peers;
    std::mutex mdns_fullname_mutex;            // "mdns fullname lock"
    std::optional<std::string> mdns_fullname;  // the current registration
    std::atomic<bool> enabled{false};          // off at every start, never stored
};

// Sharing off, no peers, nothing registered. A responder that failed to start is logged, and
// sharing then works by IP address alone.
std::shared_ptr<SharingState> new_sharing_state(Result<std::shared_ptr<MdnsResponder>> responder);

// Records a LAN device (by IP address) as seen now, and forgets those unseen for 60 s.
void note_peer(SharingState& sharing, const std::string& ip);
// The devices seen within the last 60 s.
std::size_t count_connected_clients(SharingState& sharing);
// The announced host name without its trailing dot, while a registration is stored.
std::optional<std::string> mdns_host(SharingState& sharing);
// A name of the announcement that another device on the network answers for (without its
// trailing dot), while one is announced: phones that use it may reach that device instead.
std::optional<std::string> mdns_name_taken(SharingState& sharing);
// The PC's LAN IPv4 address, found afresh: the source address the system would use toward a
// routable address. No packet is sent.
std::optional<std::string> local_lan_ip();

// Announces the service on the LAN address; withdraws any earlier announcement first.
void advertise_mdns(SharingState& sharing, std::uint16_t port);
// Withdraws the announcement, waiting at most a second for the responder.
void stop_mdns(SharingState& sharing);

// {"enabled", "lan_ip", "port", "url", "mdns_url", "connected_clients", "mdns_name_taken"},
// in this order; "mdns_url" is null while another device answers for its name.
Json sharing_status(ServerState& state);

struct SetSharingRequest {
    bool enabled = false;
    static constexpr std::string_view record_name = "SetSharingRequest";
    static constexpr auto fields = std::tuple{field("enabled", &SetSharingRequest::enabled)};
};

// GET /sharing/status
Json get_sharing_status(ServerState& state);
// POST /sharing/set
Json post_sharing_set(ServerState& state, const SetSharingRequest& input);

// 127.0.0.0/8 and ::1; nothing else (not even ::ffff:127.0.0.1).
bool is_loopback(std::string_view ip);

// The LAN gate's decision alone: loopback peers always pass, others only while sharing is on.
bool lan_gate_admits(ServerState& state, std::string_view ip);

// Loopback peers always pass. Other peers pass, and are noted, only while sharing is on;
// otherwise 403 {"error": "forbidden"}.
HttpResponse lan_gate_middleware(ServerState& state, const HttpRequest& req, const std::function<HttpResponse()>& next);

}  // namespace tapfold::server
