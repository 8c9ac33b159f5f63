/*
 * Runs a test body on a short-lived thread moved into its own network namespace, which `ip`
 * commands run through the shell set up first; the other two functions supply such command lists.
 */
#include "support/netns.hpp"

#include <sched.h>

#include <cstdlib>
#include <thread>

namespace tapfold::test {

bool run_in_new_netns(const std::vector<std::string>& ip_commands, const std::function<void()>& fn) {
    bool made = false;
    std::thread t([&] {
        // Only this thread (and what it starts) moves to the new namespace.
        if (::unshare(CLONE_NEWNET) != 0) return;
        for (const auto& c : ip_commands)
            if (std::system(("ip " + c + " >/dev/null 2>&1").c_str()) != 0) return;
        // Set before fn runs, so the answer says only that the namespace was ready.
        made = true;
        fn();
    });
    t.join();
    return made;
}

std::vector<std::string> loopback_multicast_net() {
    return {"link set lo up", "link set lo multicast on", "route add 224.0.0.0/4 dev lo"};
}

std::vector<std::string> lan_net() {
    auto commands = loopback_multicast_net();
    // A veth link has carrier only while both ends are up, so tf1 is raised too.
    for (std::string c : {"link add tf0 type veth peer name tf1", "addr add 198.51.100.10/24 dev tf0", "link set tf1 up",
                          "link set tf0 up", "route add default dev tf0"})
        commands.push_back(c);
    return commands;
}

}  // namespace tapfold::test
