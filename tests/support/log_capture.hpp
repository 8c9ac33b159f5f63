#pragma once
// Captures the lines that one logging target writes while this object lives.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace tapfold::test {

class LogCapture {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };

    explicit LogCapture(const std::string& target);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // How many captured lines have exactly this text.
    std::size_t count(const std::string& text) const;
    // Everything captured, one line each, for failure messages.
    std::string dump() const;

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace tapfold::test
