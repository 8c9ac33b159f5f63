#pragma once
// The names this PC answers to. A page on another site whose name comes to resolve to the PC
// (DNS rebinding) sends its own name as the Host of its requests; only the PC's own names are
// served, so no outside page can read or drive the API through a browser on the venue's network.
#include <string>
#include <string_view>
#include <vector>

namespace tapfold::server {

struct OwnNames {
    std::string host_name;             // lower case, as the system names itself
    std::vector<std::string> domains;  // the resolver's search domains and the private suffixes
    std::vector<std::string> addresses;  // of every interface, in their standard text form
};

// Read afresh: the host name, /etc/resolv.conf's search domains, the interfaces' addresses.
OwnNames read_own_names();

// Whether the name of a Host header (its port taken off; an IPv6 address in brackets) is the
// PC's: 127.0.0.0/8, [::1], localhost, an address of one of its interfaces, its announced
// .local name, or its host name alone, followed by ".local" or by one of `domains`. Any letter case; one
// trailing dot is ignored.
bool is_own_name(std::string_view name, const OwnNames& names);
// The same against the names as they are now (read again every two seconds, and whenever a
// name is not found).
bool is_own_name(std::string_view name);

}  // namespace tapfold::server
