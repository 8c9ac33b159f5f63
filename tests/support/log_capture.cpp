/*
 * Hangs one shared ring-buffer sink on each named logger for the object's lifetime and takes that
 * same sink off again at the end. The queries work on a fresh copy of the buffer at each call. It
 * holds the latest 10,000 messages; beyond that the oldest drop out and the indices that find
 * answers shift.
 */
#include "support/log_capture.hpp"

#include <algorithm>

#include "log.hpp"

namespace tapfold::test {

LogCapture::LogCapture(std::vector<std::string> targets)
    : targets_(std::move(targets)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10'000)) {
    sink_->set_pattern("%l %n: %v");
    for (const auto& t : targets_) log::get(t)->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    for (const auto& t : targets_) std::erase(log::get(t)->sinks(), sink_);
}

std::vector<std::string> LogCapture::lines() const {
    auto all = sink_->last_formatted();
    for (auto& l : all)
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return all;
}

std::size_t LogCapture::count(std::string_view text) const {
    auto all = lines();
    return std::ranges::count_if(all, [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// To find the next match, pass the last index plus one; a start past the end answers -1.
long LogCapture::find(std::string_view text, std::size_t from) const {
    auto all = lines();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
}

std::string LogCapture::dump() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
}

}  // namespace tapfold::test
