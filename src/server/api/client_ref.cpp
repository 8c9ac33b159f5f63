/*
 * Turns an optional client reference into its trimmed form, counting a blank one as absent and
 * measuring length only after trimming, so surrounding spaces never cause a refusal.
 */
#include "server/api/client_ref.hpp"

#include "server/api/util.hpp"

namespace tapfold::server::api {

Result<std::optional<std::string>> checked_client_ref(const std::optional<std::string>& ref) {
    if (!ref) return std::optional<std::string>{};
    const auto t = trim_unicode(*ref);
    if (t.empty()) return std::optional<std::string>{};
    if (t.size() > kLongestClientRef) return fail(Error::bad_request("that request reference is too long"));
    return std::optional<std::string>{std::string(t)};
}

}  // namespace tapfold::server::api
