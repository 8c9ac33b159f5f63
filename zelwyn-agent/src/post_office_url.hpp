#pragma once
// The relay address rule, shared by the application (before it stores an address) and the
// agent (before it uses one).
#include <optional>
#include <string>
#include <string_view>

namespace zelwyn {

// The completed relay address, or none when the text is refused. White space is trimmed and
// trailing "/" removed; a text without "://" gets "https://" in front. The address is then
// parsed, never prefix-matched: the scheme is exactly "https" (any host) or "http" with the
// host exactly 127.0.0.1, localhost or [::1]; a user name or password, an empty host, a port
// that is not 1 to 65535 and white space anywhere inside are refused.
std::optional<std::string> check_post_office_url(std::string_view text);

}  // namespace zelwyn
