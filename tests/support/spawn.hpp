#pragma once
// Starts child processes from a test process that runs other threads. Only the exec happens in
// the child: a child forked while another thread holds the allocator's (or any) lock and that
// then allocates would wait on that lock for ever.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tapfold::test {

struct SpawnSetup {
    // The child's descriptor `second` is this process's `first`.
    std::vector<std::pair<int, int>> descriptors;
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
};

// Runs the command (looked up on PATH); its process id. Throws when it can't be started.
pid_t spawn(const std::vector<std::string>& command, const SpawnSetup& setup = {});

// Waits for the child to end: its exit code, or 128 + the signal that ended it.
int wait_for_child(pid_t pid);

}  // namespace tapfold::test
