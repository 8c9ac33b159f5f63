#pragma once
// Network namespaces for tests that need a network of their own: traffic sent there stays
// on this machine, inside the namespace.
#include <functional>
#include <string>
#include <vector>

namespace tapfold::test {

// Runs `fn` on a thread in a new network namespace, after the given `ip` commands (e.g.
// "link set lo up") have set it up there. Threads that `fn` starts live in it too. False
// when this machine doesn't let the test make one (then `fn` doesn't run).
bool run_in_new_netns(const std::vector<std::string>& ip_commands, const std::function<void()>& fn);

// Loopback up with multicast, and the multicast range routed over it.
std::vector<std::string> loopback_multicast_net();
// The above and a LAN interface holding 198.51.100.10/24 with the default route.
std::vector<std::string> lan_net();

}  // namespace tapfold::test
