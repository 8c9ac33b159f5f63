#include "server/listener.hpp"

#include <algorithm>

namespace tapfold::server {

Result<Listener> bind_lan_listener(std::uint16_t first) {
    const unsigned last = std::min<unsigned>(first + 50u, 65535u);
    for (unsigned p = first; p <= last; ++p) {
        auto l = bind_listener(static_cast<std::uint16_t>(p));
        if (l) return l;
        if (!is_address_in_use(l.error())) return l;
    }
    return fail(Error::io("no free port found in range " + std::to_string(first) + "..=" + std::to_string(last) +
                          " (address in use)"));
}

}  // namespace tapfold::server
