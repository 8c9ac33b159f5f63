/*
 * Builds the argument list, environment and descriptor moves in the parent, then hands them to
 * posix_spawnp in one call. The returned process id goes to wait_for_child, which reaps the child
 * and turns its end into one number.
 */
#include "support/spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace tapfold::test {

namespace {

bool named(std::string_view entry, std::string_view name) {
    // The '=' must follow at once: the name PATH matches "PATH=/bin" but not "PATHEXT=x".
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// This process's environment with the setup's changes, made before the child exists.
std::vector<std::string> child_environment(const SpawnSetup& setup) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& name : setup.unset_env) replaced = replaced || named(entry, name);
        for (const auto& [name, value] : setup.set_env) replaced = replaced || named(entry, name);
        if (!replaced) env.emplace_back(entry);
    }
    // Inherited entries of these names were left out above, so the new value doesn't compete with
    // an old one. A name that is both unset and set ends up set.
    for (const auto& [name, value] : setup.set_env) env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the given strings, so the vector must outlive them and stay unchanged.
// The null at the end is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& command, const SpawnSetup& setup) {
    auto args = command;
    auto env = child_environment(setup);
    const auto argv = pointers(args);
    const auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each descriptor goes to a number above every one named first, so that one put in place
    // never replaces another still to be given.
    int above = 2;
    for (const auto& [from, to] : setup.descriptors) above = std::max({above, from, to});
    for (std::size_t i = 0; i < setup.descriptors.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, setup.descriptors[i].first, above + 1 + static_cast<int>(i));
    // With the pairs 5 to 3 and 3 to 5, above is 5: the sources are first copied to 6 and 7, then
    // 6 goes to 3 and 7 to 5. Copying directly would overwrite 3 before it was read.
    for (std::size_t i = 0; i < setup.descriptors.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, above + 1 + static_cast<int>(i), setup.descriptors[i].second);
    // A copy left open would, for a pipe, keep its end open in the child after the child closes
    // the number it knows.
    for (std::size_t i = 0; i < setup.descriptors.size(); ++i)
        posix_spawn_file_actions_addclose(&actions, above + 1 + static_cast<int>(i));
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number, so errno isn't consulted.
    if (failed != 0) throw std::runtime_error("can't start " + command.at(0) + ": " + std::strerror(failed));
    return pid;
}

int wait_for_child(pid_t pid) {
    int status = 0;
    // A signal handled by this process can interrupt the wait, which is then begun again.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 9 gives 137, the way shells report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace tapfold::test
