#pragma once
// Crash reports of fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). The handler runs
// on the failing thread's alternate signal stack, so a stack overflow is reported too, and it
// makes only async-signal-safe calls: the file's path, the version and the map of loaded code
// are made ready when it is installed, and it writes with write(2) from a buffer of its own.
#include <filesystem>
#include <string>
#include <string_view>

namespace zelwyn {

// Installs the handlers (once; a later call only changes the file and the version). After its
// report a handler hands the signal to the handler that was there before.
void install_fatal_signal_reports(const std::filesystem::path& crash_file, std::string_view version);
// Gives the calling thread an alternate signal stack, freed when the thread ends. Every thread
// that may overflow its stack needs one for the overflow to be reported.
void use_crash_stack_on_this_thread();
// Whether the calling thread is the process's main thread, whose reports name it "main".
bool on_main_thread();
// Says that the fault under way already has its report (the terminate hook wrote it), so the
// abort that follows adds none.
void note_fault_reported();
// Where the code that threw sits: "module+0xoffset" of the first frame past the C++ runtime,
// for the terminate hook; "unknown:0" when no frame tells.
std::string throw_place();

}  // namespace zelwyn
