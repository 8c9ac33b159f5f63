/*
 * Runs the real program with its standard streams on pipes, so a test can read its output, write
 * to it, signal it and collect its exit code. start_program launches it and takes the base address
 * from the port in its start line. Output read from the pipe goes both to output_, which keeps
 * everything, and to buffer_, which wait_for_line uses up line by line. pid_ is positive only
 * until the child is reaped; stop and wait_for_exit then set it to -1, which later calls and the
 * destructor check.
 */
#include "support/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "server/http_server.hpp"
#include "support/http_client.hpp"
#include "support/spawn.hpp"

namespace tapfold::test {

std::string program_path() {
    // TAPFOLD_BIN can point the tests at another build of the program.
    const char* bin = std::getenv("TAPFOLD_BIN");
    // An empty variable counts as unset.
    return bin && *bin ? bin : TAPFOLD_TEST_BIN;
}

unsigned short free_port() {
    auto l = server::bind_listener(0);
    if (!l) throw std::runtime_error(l.error().debug());
    auto port = l->port;
    server::close_listener(*l);
    return port;
}

ProgramRun start_program(const std::filesystem::path& data_dir, ProgramSetup setup) {
    auto program = std::make_unique<Program>(
        std::vector<std::string>{"--headless", "--data-dir", data_dir.string(), "--port", std::to_string(free_port())},
        std::vector<std::string>{}, std::move(setup));
    const auto port = serving_port(*program);
    if (port == 0) throw std::runtime_error("the program didn't start: " + program->errors());
    return ProgramRun{std::move(program), "http://127.0.0.1:" + std::to_string(port)};
}

unsigned short serving_port(Program& p, int timeout_ms) {
    const std::string lead = "Tapfold \u2014 port ";
    const auto line = p.wait_for_line(lead, timeout_ms);
    if (!line.starts_with(lead)) return 0;
    const auto port = std::strtoul(line.c_str() + lead.size(), nullptr, 10);
    return port > 0 && port <= 65535 ? static_cast<unsigned short>(port) : 0;
}

std::string ProgramRun::sign_in_owner() const {
    const auto res = http_json("POST", url("/auth/login"), R"({"userId":1,"pin":")" + std::string(TAPFOLD_TEST_OWNER_PIN) + "\"}");
    if (res.status != 200) return {};
    const auto set = res.header("set-cookie");
    // Keeps only the name and value: "sid=abc; Path=/" becomes "Cookie: sid=abc".
    return "Cookie: " + set.substr(0, set.find(';'));
}

Program::Program(std::vector<std::string> args, std::vector<std::string> launcher, ProgramSetup setup) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of other children the test starts; a stray copy of a
    // write end would hold back the end of the stream.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> command = std::move(launcher);
    command.push_back(setup.binary.empty() ? program_path() : setup.binary);
    command.insert(command.end(), args.begin(), args.end());
    SpawnSetup child{.descriptors = {{in[0], 0}, {out[1], 1}, {err[1], 2}}};
    // The program's support agent checks in with the built-in relay; in a test its requests
    // go through a proxy on a closed loopback port, so they never leave the PC.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        child.set_env.emplace_back(name, "http://127.0.0.1:9");
    child.unset_env = {"NO_PROXY", "no_proxy"};
    // A backup made at a moment of its own would change what a test counts: a test that
    // wants the automatic backup asks for it.
    child.set_env.emplace_back("TAPFOLD_FIRST_BACKUP_CHECK", "off");
    // The test's own variables come last and replace a default of the same name, so each name is
    // set once and the test's value wins.
    for (const auto& [name, value] : setup.env) {
        std::erase_if(child.set_env, [&](const auto& set) { return set.first == name; });
        child.set_env.emplace_back(name, value);
    }
    // The child's ends are closed here right after the start: with out[1] still open in this
    // process, reading the output would never reach its end.
    pid_ = spawn(command, child);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
}

Program::~Program() {
    // Skipped once the child has been reaped, since the system may have given its pid to another
    // process. SIGKILL can't be caught, so the wait that follows isn't held up by the program's
    // own handling.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (in_fd_ >= 0) ::close(in_fd_);
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

// Lines that don't match are dropped from buffer_, so a later call can't find them, though output_
// still has them; wait for lines in the order they are printed. An unfinished last line stays in
// buffer_ and is never matched.
std::string Program::wait_for_line(const std::string& prefix, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        std::size_t nl;
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (line.starts_with(prefix)) return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char chunk[4096];
        auto n = ::read(out_fd_, chunk, sizeof chunk);
        if (n <= 0) return {};
        output_.append(chunk, static_cast<std::size_t>(n));
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Non-blocking reads take what is there now instead of waiting for the program to end. Each call
// drains the pipe, so a second call answers only what was written since.
std::string Program::errors() {
    std::string all;
    char chunk[4096];
    int flags = ::fcntl(err_fd_, F_GETFL);
    ::fcntl(err_fd_, F_SETFL, flags | O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(err_fd_, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<std::size_t>(n));
    return all;
}

bool Program::send_line(const std::string& line) {
    // A program that has ended makes the write fail rather than end the test with SIGPIPE.
    static const bool ignore_broken_pipes = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignore_broken_pipes;
    std::string text = line + "\n";
    return ::write(in_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int Program::wait_for_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A pidfd becomes readable when the process ends, so one poll can wait for the exit and for
    // output together. The child isn't reaped yet, so its pid can't have been reused.
    int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (ended < 0) throw std::runtime_error("pidfd_open failed");
    int status = 0;
    bool output_open = true;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::close(ended);
            return -1;
        }
        // Keeps reading the output meanwhile, so a chatty program never blocks on a full pipe.
        pollfd p[2] = {{ended, POLLIN, 0}, {output_open ? out_fd_ : -1, POLLIN, 0}};
        if (::poll(p, 2, static_cast<int>(left.count())) > 0 && p[1].revents) {
            char chunk[4096];
            auto n = ::read(out_fd_, chunk, sizeof chunk);
            if (n > 0) {
                output_.append(chunk, static_cast<std::size_t>(n));
                buffer_.append(chunk, static_cast<std::size_t>(n));
            } else {
                // A pipe at its end makes each poll return at once; from here on its entry gets
                // descriptor -1, which poll skips, so the loop doesn't spin.
                output_open = false;
            }
        }
    }
    ::close(ended);
    // Output still in the pipe stays there, and wait_for_line can read it after the exit.
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a program killed by SIGKILL (9) answers 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Program::signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

// Waits without a time limit and without reading the output, so the signal must be one that ends
// the program.
int Program::stop(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace tapfold::test
