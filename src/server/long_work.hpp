#pragma once
// Long work (reports, exports, the day's close, backups and their copies, imports, restore
// staging, self-checks) runs on few threads that the scheduler serves after the threads that
// answer the floor, so a report or a backup never makes a phone wait.
#include <cstddef>

namespace tapfold::server {

// How much nicer than the rest of the program long work's threads run.
constexpr int kLongWorkNiceness = 10;

// Lowers the calling thread's scheduling priority to long work's, and its disk priority to
// idle. It never comes back up (an ordinary process can't raise it again), so only threads that
// do nothing else call it.
void lower_to_long_work_priority();

// The calling thread's nice value.
int thread_niceness();

// A thread's class of disk priority, as the kernel numbers them: none (follows the nice
// value), real time, best effort, idle (served only when no one else waits on the disk).
enum class IoClass { none = 0, real_time = 1, best_effort = 2, idle = 3 };
IoClass thread_io_class();

// The cores this process may run on (its CPU affinity), at least 1.
std::size_t usable_cores();

// Threads for long work: one on a PC of up to three cores, two above.
std::size_t default_long_work_threads();

}  // namespace tapfold::server
