/*
 * Turns a typed or pasted relay address into the one form the program uses, or refuses it. The
 * text is tidied and completed first, then cut into scheme and authority, and the host found there
 * decides whether plain http is allowed. Nothing is looked up or contacted.
 */
#include "post_office_url.hpp"

#include <algorithm>

#include "agent_text.hpp"

namespace zelwyn {
namespace {

bool valid_port(std::string_view port) {
    // The five-digit limit comes before std::stol, so the number is at most 99999 and can't
    // overflow.
    if (port.empty() || port.size() > 5) return false;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const long n = std::stol(std::string(port));
    return n >= 1 && n <= 65535;
}

// The host of an authority without user info, or none when the authority is malformed.
std::optional<std::string_view> host_of(std::string_view authority) {
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host;
    std::string_view rest;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay in the host: "[::1]:8080" gives "[::1]" and leaves ":8080" for the
        // port check.
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    if (host.empty() || host == "[]") return std::nullopt;
    if (!rest.empty() && (rest.front() != ':' || !valid_port(rest.substr(1)))) return std::nullopt;
    return host;
}

}  // namespace

std::optional<std::string> check_post_office_url(std::string_view text) {
    // Unicode white space, the no-break and ideographic spaces included: what a pasted
    // address carries by mistake.
    std::string_view t = trim_space(text);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty() || has_space(t)) return std::nullopt;
    std::string completed = t.find("://") == std::string_view::npos ? "https://" + std::string(t) : std::string(t);

    const auto sep = completed.find("://");
    const std::string_view scheme = std::string_view(completed).substr(0, sep);
    const std::string_view after = std::string_view(completed).substr(sep + 3);
    const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
    const auto host = host_of(authority);
    if (!host) return std::nullopt;
    if (scheme == "https") return completed;
    if (scheme == "http" && (*host == "127.0.0.1" || *host == "localhost" || *host == "[::1]")) return completed;
    return std::nullopt;
}

}  // namespace zelwyn
