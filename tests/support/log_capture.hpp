#pragma once
// Catches what the given log targets write while it lives.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

namespace tapfold::test {

class LogCapture {
public:
    explicit LogCapture(std::vector<std::string> targets);
    explicit LogCapture(const std::string& target) : LogCapture(std::vector<std::string>{target}) {}
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "LEVEL target: message", oldest first.
    std::vector<std::string> lines() const;
    // How many lines contain the text.
    std::size_t count(std::string_view text) const;
    // The index of the first line from `from` on that contains the text, or -1.
    long find(std::string_view text, std::size_t from = 0) const;
    // Everything caught, one line each, for failure messages.
    std::string dump() const;

private:
    std::vector<std::string> targets_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tapfold::test
