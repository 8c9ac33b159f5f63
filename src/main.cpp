#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app.hpp"

namespace {

// Blocks the stop signals before anything else runs. Some libraries start threads in their own
// start-up code, before main or as they are loaded (the window module's WebKitGTK does); a
// thread with the signals open would take a stop and end the process on the spot. Blocked here,
// every thread inherits the mask and a stop reaches only the program's own watcher, which
// drains the server first. The raw call, as nothing of the C library or a sanitizer may be set
// up yet.
void block_stop_signals(int, char**, char**) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &stop, nullptr, _NSIG / 8);
}

}  // namespace

// The program's pre-init functions run before the start-up code of every shared library.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const block_stop_signals_first)(int, char**, char**) =
    block_stop_signals;

int main(int argc, char** argv) { return tapfold::run(argc, argv); }
