#include "support/log_capture.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "log.hpp"

namespace tapfold::test {
namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogCapture::Line> take() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogCapture::Line> lines_;
};

}  // namespace

LogCapture::LogCapture(const std::string& target)
    : logger_(log::get(target)), sink_(std::make_shared<CaptureSink>()) {
    logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<LogCapture::Line> LogCapture::lines() const { return static_cast<CaptureSink&>(*sink_).take(); }

std::size_t LogCapture::count(const std::string& text) const {
    auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.text == text; }));
}

std::string LogCapture::dump() const {
    std::string out;
    for (const auto& l : lines()) out += l.text + "\n";
    return out;
}

}  // namespace tapfold::test
