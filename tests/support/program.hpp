#pragma once
// Runs the real program as a child process for tests.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tapfold::test {

// Another build of the program than program_path(), and variables added to its environment.
struct ProgramSetup {
    std::string binary;
    std::vector<std::pair<std::string, std::string>> env;
};

class Program {
public:
    // Starts the program with the given arguments, through `launcher` when one is given (a
    // command that runs the rest of its command line, such as dbus-run-session --).
    explicit Program(std::vector<std::string> args, std::vector<std::string> launcher = {}, ProgramSetup setup = {});
    ~Program();  // kills it if still running

    // Reads standard output until a line starting with the prefix; empty when it ended first.
    // The default limit covers a start on a busy machine: the sanitizer build derives the
    // database key for each pooled connection, seconds of work even on an idle one.
    std::string wait_for_line(const std::string& prefix, int timeout_ms = 180'000);
    // Sends a signal and answers the exit code (or 128 + signal when killed by one).
    int stop(int signal);
    // Sends a signal without waiting for the program to end.
    void signal(int signal);
    // Writes a line to the program's standard input.
    bool send_line(const std::string& line);
    // Waits for the program to end by itself; its exit code, or -1 when the time ran out.
    int wait_for_exit(int timeout_ms);
    pid_t pid() const { return pid_; }
    std::string output() const { return output_; }
    std::string errors();

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string output_;
    std::string buffer_;
};

// The program running headless on a data folder and a free port, once it has said so.
struct ProgramRun {
    std::unique_ptr<Program> program;
    std::string base;  // "http://127.0.0.1:{port}"
    std::string url(const std::string& path) const { return base + path; }
    // Signs the Owner in with the first PIN: the "Cookie: ..." header for later requests, or
    // empty when the sign-in was refused.
    std::string sign_in_owner() const;
};
ProgramRun start_program(const std::filesystem::path& data_dir, ProgramSetup setup = {});

// Waits for the program's start line and answers the port it says it serves on, or 0 when it
// ended first. A test talks to that port, never to the one it asked for: when another program
// took the asked one in the meantime (tests and browser tests run side by side), the program
// serves on the next free one, and the asked one answers for another program's venue.
unsigned short serving_port(Program& p, int timeout_ms = 180'000);

std::string program_path();
// A TCP port that was free a moment ago.
unsigned short free_port();

}  // namespace tapfold::test
