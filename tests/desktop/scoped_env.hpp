#pragma once
// Sets (or clears) an environment variable for one test and puts the old value back after.
#include <cstdlib>
#include <optional>
#include <string>

namespace tapfold::test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The sanitizer's options for a program that loads the window's toolkit. Its leak check at exit
// walks the thread-local blocks of the libraries loaded at run time, and on some systems it
// crashed there every time ("Tracer caught signal 11"): those blocks are not tracked. What the
// toolkit allocates once is suppressed anyway (toolkit_leaks.supp).
inline std::string toolkit_sanitizer_options() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return (options && *options ? std::string(options) + ":" : std::string()) + "intercept_tls_get_addr=0";
}

}  // namespace tapfold::test
