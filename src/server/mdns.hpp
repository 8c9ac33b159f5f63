#pragma once
// The mDNS/DNS-SD responder that announces the LAN server. The real one runs libmdnsd on a
// thread of its own; tests put a fake behind the same interface.
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tapfold::server {

// One service: type "_http._tcp.local.", an instance name, a host name in ".local." (with
// its trailing dot), one IPv4 address and the port; no TXT properties.
struct ServiceInfo {
    std::string type;
    std::string instance;
    std::string host;
    std::string ipv4;
    std::uint16_t port = 0;
    // "{instance}.{type}"
    std::string fullname() const { return instance + "." + type; }
};

// Checks the parts and builds the description; BadRequest names the part that doesn't fit.
Result<ServiceInfo> describe_service(std::string_view type, std::string_view instance, std::string_view host,
                                     std::string_view ipv4, std::uint16_t port);

class MdnsResponder {
public:
    virtual ~MdnsResponder() = default;
    // Hands the service to the responder's thread, which announces it; returns at once.
    virtual Result<void> register_service(const ServiceInfo& service) = 0;
    // Asks the responder's thread to withdraw a service by its full name; the future is ready
    // once it has.
    virtual Result<std::future<void>> unregister(const std::string& fullname) = 0;
    // A name of the registered service (with its trailing dot) that another device on the
    // network answers for: the responder has given up its own record of it. None while no
    // such conflict has come since the last registration.
    virtual std::optional<std::string> name_taken() const { return std::nullopt; }
};

// Starts the real responder: a UDP socket on port 5353 in the mDNS group 224.0.0.251 and a
// thread of its own that answers queries. It announces nothing until a service is registered.
Result<std::shared_ptr<MdnsResponder>> start_mdns_responder();

}  // namespace tapfold::server
