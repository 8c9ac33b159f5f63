#include "server/long_work.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "log.hpp"

namespace tapfold::server {

namespace {
#if defined(__linux__)
// The kernel's I/O priority interface (linux/ioprio.h), which glibc doesn't wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
int io_priority_of_thread() { return static_cast<int>(::syscall(SYS_ioprio_get, kIoprioWhoProcess, ::gettid())); }
#endif
}  // namespace

void lower_to_long_work_priority() {
#if defined(__linux__)
    // On Linux a nice value belongs to the thread, named by its id.
    const auto me = static_cast<id_t>(::gettid());
    const int target = std::min(thread_niceness() + kLongWorkNiceness, 19);
    if (::setpriority(PRIO_PROCESS, me, target) != 0)
        log::get("tapfold_lib::server")->warn("long work runs at the usual priority: setpriority failed ({})", errno);
    // A backup writes and flushes a copy of the whole database: its disk work waits while a
    // commit's flush is queued, rather than the commit waiting behind it.
    const int idle = static_cast<int>(IoClass::idle) << kIoprioClassShift;
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, ::gettid(), idle) != 0)
        log::get("tapfold_lib::server")->warn("long work's disk use keeps the usual priority: ioprio_set failed ({})", errno);
#endif
}

IoClass thread_io_class() {
#if defined(__linux__)
    const int prio = io_priority_of_thread();
    if (prio >= 0) return static_cast<IoClass>(prio >> kIoprioClassShift);
#endif
    return IoClass::none;
}

int thread_niceness() {
#if defined(__linux__)
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return errno == 0 ? nice : 0;
#else
    return 0;
#endif
}

std::size_t usable_cores() {
#if defined(__linux__)
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(CPU_COUNT(&cpus), 1);
#endif
    return std::max(std::thread::hardware_concurrency(), 1u);
}

std::size_t default_long_work_threads() { return usable_cores() <= 3 ? 1 : 2; }

}  // namespace tapfold::server
