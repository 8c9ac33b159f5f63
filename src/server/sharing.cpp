/*
 * Decides which peers get through to the handlers, counts the admitted devices, and announces the
 * server by name on the network. A request from another device passes the gate, which reads the
 * enabled flag and stamps the peer's address in active_peers; the status answer counts those
 * stamps. Turning sharing on or off writes the flag and then registers or withdraws the mDNS
 * service, whose full name in mdns_fullname marks it as announced. The peer map and the name have
 * a mutex each, and no function here holds both. Failed mDNS steps are logged and leave the switch
 * as it was set.
 */
#include "server/sharing.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "log.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

// Any address the default route covers serves; this one belongs to no one (TEST-NET-1).
constexpr const char* kLanProbeAddress = "192.0.2.1";
constexpr std::uint16_t kLanProbePort = 80;
constexpr auto kUnregisterWait = std::chrono::seconds(1);

std::shared_ptr<spdlog::logger> sharing_logger() { return log::get("tapfold_lib::server::sharing"); }

// Turns the fully qualified "tapfold.local." into "tapfold.local", the form used in URLs and log
// lines.
std::string host_without_dot() {
    std::string_view h = kMdnsHostName;
    while (h.ends_with('.')) h.remove_suffix(1);
    return std::string(h);
}

// The caller must hold active_peers_mutex. An entry exactly kPeerWindow old is already dropped: at
// 60 s it goes, at 59 s it stays.
void forget_stale_locked(SharingState& sharing, clock::MonoTime now) {
    std::erase_if(sharing.active_peers, [now](const auto& entry) { return now - entry.second >= kPeerWindow; });
}

}  // namespace

// A successful result may still hold a null responder, as the three-argument new_server_state
// passes. Nothing is logged then, and the mDNS functions return early on the null pointer.
std::shared_ptr<SharingState> new_sharing_state(Result<std::shared_ptr<MdnsResponder>> responder) {
    auto s = std::make_shared<SharingState>();
    if (responder) {
        s->responder = std::move(*responder);
    } else {
        sharing_logger()->warn("mDNS responder failed to start: {} \u2014 {} won't resolve, but sharing by IP still works",
                       responder.error().display(), host_without_dot());
    }
    return s;
}

void note_peer(SharingState& sharing, const std::string& ip) {
    const auto now = clock::mono_now();
    std::lock_guard lock(sharing.active_peers_mutex);
    // One entry per address: a repeat visit only moves its time forward, so a device with many
    // requests counts once.
    sharing.active_peers[ip] = now;
    forget_stale_locked(sharing, now);
}

std::size_t count_connected_clients(SharingState& sharing) {
    const auto now = clock::mono_now();
    std::lock_guard lock(sharing.active_peers_mutex);
    // Pruning here as well keeps the count right when no new peer has arrived to trigger it in
    // note_peer.
    forget_stale_locked(sharing, now);
    return sharing.active_peers.size();
}

std::optional<std::string> mdns_host(SharingState& sharing) {
    std::lock_guard lock(sharing.mdns_fullname_mutex);
    if (!sharing.mdns_fullname) return std::nullopt;
    return host_without_dot();
}

// Empty when the socket can't be opened, no route covers the probe address, or the system names no
// concrete source address. The socket is closed on each path after it was opened.
std::optional<std::string> local_lan_ip() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> found;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(kLanProbePort);
    ::inet_pton(AF_INET, kLanProbeAddress, &probe.sin_addr);
    sockaddr_in local{};
    // getsockname reads this as the buffer's size before it overwrites it, so it must be set
    // first.
    socklen_t len = sizeof local;
    // Connecting a UDP socket only picks the route and the source address.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != htonl(INADDR_ANY)) {
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) found = text;
    }
    ::close(fd);
    return found;
}

void advertise_mdns(SharingState& sharing, std::uint16_t port) {
    if (!sharing.responder) return;
    // Must run before this function takes mdns_fullname_mutex, because stop_mdns locks the same
    // non-recursive mutex. From here on each early return leaves nothing announced, so mdns_host
    // stays empty.
    stop_mdns(sharing);
    // Looked up on each call, so switching sharing on again after a network change announces the
    // new address.
    auto ip = local_lan_ip();
    if (!ip) {
        sharing_logger()->warn("no LAN IPv4 address detected \u2014 skipping {} advertisement", host_without_dot());
        return;
    }
    auto service = describe_service(kMdnsServiceType, kMdnsInstanceName, kMdnsHostName, *ip, port);
    if (!service) {
        sharing_logger()->warn("failed to build mDNS service info: {}", service.error().display());
        return;
    }
    if (auto r = sharing.responder->register_service(*service); !r) {
        sharing_logger()->warn("failed to register mDNS service: {}", r.error().display());
        return;
    }
    {
        // The name is stored only once registration succeeded, since mdns_host and mdns_name_taken
        // take its presence as proof of an announcement.
        std::lock_guard lock(sharing.mdns_fullname_mutex);
        sharing.mdns_fullname = service->fullname();
    }
    sharing_logger()->info("advertising http://{}:{} via mDNS ({})", host_without_dot(), port, *ip);
}

void stop_mdns(SharingState& sharing) {
    if (!sharing.responder) return;
    // Held through the unregistering and the wait, so a status request that needs the name can be
    // held up for about as long as kUnregisterWait.
    std::lock_guard lock(sharing.mdns_fullname_mutex);
    // Clears the name whatever the responder answers, so a second call finds nothing to withdraw
    // and returns.
    auto fullname = std::exchange(sharing.mdns_fullname, std::nullopt);
    if (!fullname) return;
    if (auto answer = sharing.responder->unregister(*fullname)) {
        // Bounds how long switching off can take; the result of the wait isn't looked at, so a
        // slow responder is simply left behind.
        answer->wait_for(kUnregisterWait);
    } else {
        sharing_logger()->warn("failed to unregister mDNS service: {}", answer.error().display());
    }
    sharing_logger()->info("stopped advertising {} via mDNS", host_without_dot());
}

std::optional<std::string> mdns_name_taken(SharingState& sharing) {
    if (!sharing.responder) return std::nullopt;
    {
        // The lock covers only this check and is released before the responder is asked.
        std::lock_guard lock(sharing.mdns_fullname_mutex);
        if (!sharing.mdns_fullname) return std::nullopt;
    }
    auto name = sharing.responder->name_taken();
    if (name)
        while (name->ends_with('.')) name->pop_back();
    return name;
}

Json sharing_status(ServerState& state) {
    auto& sharing = *state.sharing;
    const auto ip = local_lan_ip();
    const auto taken = mdns_name_taken(sharing);
    // Not offered while another device answers for it: a phone would reach that device.
    const auto host = taken ? std::nullopt : mdns_host(sharing);
    // A missing host gives JSON null rather than a URL with a gap in it. It serves both the IP
    // address and the mDNS name.
    auto url = [&](const std::optional<std::string>& h) -> Json {
        if (!h) return nullptr;
        return "http://" + *h + ":" + std::to_string(state.port);
    };
    Json j;
    j["enabled"] = sharing.enabled.load();
    j["lan_ip"] = ip ? Json(*ip) : Json(nullptr);
    j["port"] = state.port;
    // Depends on the address alone, so it is filled in even while sharing is off; clients must
    // read "enabled" too.
    j["url"] = url(ip);
    j["mdns_url"] = url(host);
    j["connected_clients"] = count_connected_clients(sharing);
    j["mdns_name_taken"] = taken ? Json(*taken) : Json(nullptr);
    return j;
}

Json get_sharing_status(ServerState& state) { return sharing_status(state); }

Json post_sharing_set(ServerState& state, const SetSharingRequest& input) {
    auto& sharing = *state.sharing;
    // Stored before the mDNS work: when switching on, the gate is open before the name is
    // announced, and when switching off, it closes without waiting for the responder.
    sharing.enabled.store(input.enabled);
    if (input.enabled) advertise_mdns(sharing, state.port);
    else stop_mdns(sharing);
    sharing_logger()->info("LAN sharing toggled enabled={}", input.enabled);
    return sharing_status(state);
}

bool is_loopback(std::string_view ip) {
    // inet_pton needs a terminated string, which a string_view doesn't promise.
    const std::string text(ip);
    in_addr v4{};
    // The address arrives in network byte order; after ntohl the top byte is the first octet, so
    // 127 there covers the whole loopback block.
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    // Text that is neither an IPv4 nor an IPv6 address counts as a LAN peer and so depends on the
    // switch.
    return false;
}

bool lan_gate_admits(ServerState& state, std::string_view ip) { return is_loopback(ip) || state.sharing->enabled.load(); }

HttpResponse lan_gate_middleware(ServerState& state, const HttpRequest& req, const std::function<HttpResponse()>& next) {
    const bool loopback = is_loopback(req.peer_ip);
    sharing_logger()->debug("lan_gate check peer={} is_loopback={}", req.peer_ip, loopback);
    if (loopback) return next();
    if (!state.sharing->enabled.load()) return error_response(Error::forbidden());
    // Noted before the handler runs, so a device that asks for the status is already in its own
    // count. Refused and loopback peers never get here and aren't counted.
    note_peer(*state.sharing, req.peer_ip);
    return next();
}

}  // namespace tapfold::server
