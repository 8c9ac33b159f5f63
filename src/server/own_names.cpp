#include "server/own_names.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/http.hpp"
#include "server/sharing.hpp"

namespace tapfold::server {
namespace {

// Suffixes that venue routers hand out and that no public site can be served under.
constexpr std::string_view kPrivateSuffixes[] = {"lan", "home", "internal", "localdomain"};
constexpr auto kOwnNamesRefresh = std::chrono::seconds(2);
// A name not found reads the names again, but no more often than this: a flood of requests
// for foreign names must not turn into a flood of interface reads under the lock.
constexpr auto kOwnNamesRecheck = std::chrono::milliseconds(250);

std::string lower_case_name(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string name_without_trailing_dot(std::string text) {
    if (text.ends_with('.')) text.pop_back();
    return text;
}

// An address literal in its standard text form, or none when the text is not one.
std::optional<std::string> literal_address_text(std::string_view text, int family) {
    const std::string s(text);
    unsigned char bytes[sizeof(in6_addr)];
    if (::inet_pton(family, s.c_str(), bytes) != 1) return std::nullopt;
    char out[INET6_ADDRSTRLEN];
    if (!::inet_ntop(family, bytes, out, sizeof out)) return std::nullopt;
    return std::string(out);
}

std::vector<std::string> interface_addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (auto* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN];
        const int family = i->ifa_addr->sa_family;
        const void* bytes = nullptr;
        if (family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        else if (family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
        if (bytes && ::inet_ntop(family, bytes, text, sizeof text)) out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<std::string> resolver_search_domains() {
    std::vector<std::string> out;
    std::ifstream conf("/etc/resolv.conf");
    std::string line;
    while (std::getline(conf, line)) {
        std::istringstream words(line);
        std::string key, domain;
        words >> key;
        if (key != "search" && key != "domain") continue;
        while (words >> domain) {
            domain = name_without_trailing_dot(lower_case_name(domain));
            if (!domain.empty()) out.push_back(domain);
        }
    }
    return out;
}

bool is_interface_address(const std::string& address, const OwnNames& names) {
    return std::ranges::find(names.addresses, address) != names.addresses.end();
}

}  // namespace

OwnNames read_own_names() {
    OwnNames names;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) names.host_name = name_without_trailing_dot(lower_case_name(host));
    names.domains = resolver_search_domains();
    names.domains.insert(names.domains.end(), std::begin(kPrivateSuffixes), std::end(kPrivateSuffixes));
    names.addresses = interface_addresses();
    return names;
}

bool is_own_name(std::string_view raw, const OwnNames& names) {
    if (raw.starts_with('[')) {
        if (!raw.ends_with(']')) return false;
        const auto v6 = literal_address_text(raw.substr(1, raw.size() - 2), AF_INET6);
        return v6 && (is_loopback(*v6) || is_interface_address(*v6, names));
    }
    if (const auto v4 = literal_address_text(raw, AF_INET)) return is_loopback(*v4) || is_interface_address(*v4, names);
    const std::string name = name_without_trailing_dot(lower_case_name(raw));
    if (name.empty()) return false;
    if (name == "localhost" || name + "." == kMdnsHostName) return true;
    if (names.host_name.empty()) return false;
    // The system's name as it is set (sometimes with its domain), and its first label with a
    // domain that the venue's network or the resolver gives it.
    if (name == names.host_name) return true;
    const std::string label = names.host_name.substr(0, names.host_name.find('.'));
    if (name == label) return true;
    if (!name.starts_with(label + ".")) return false;
    // The name the system answers to by multicast DNS, which phones and other PCs resolve.
    if (name == label + ".local") return true;
    const std::string_view domain = std::string_view(name).substr(label.size() + 1);
    return std::ranges::find(names.domains, domain) != names.domains.end();
}

bool is_own_name(std::string_view name) {
    static std::mutex mutex;
    static std::optional<OwnNames> names;
    static std::chrono::steady_clock::time_point read_at;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!names || now - read_at >= kOwnNamesRefresh) {
        names = read_own_names();
        read_at = now;
    }
    if (is_own_name(name, *names)) return true;
    // Addresses come and go with the network (a new lease, a cable plugged in): a name not
    // found is looked for again in the names as they are now.
    if (now - read_at < kOwnNamesRecheck) return false;
    names = read_own_names();
    read_at = now;
    return is_own_name(name, *names);
}

}  // namespace tapfold::server
