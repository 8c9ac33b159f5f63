#pragma once
// Logging: one named logger per module target ("tapfold_lib::server", ...), one line per
// event on standard output. The filter comes from SPDLOG_LEVEL (directives "level" or
// "target=level", prefix-matched on the target) plus "tapfold_lib=info", always added.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "event_fields.hpp"

namespace tapfold::log {

// Sets up the sink and the filter; safe to call more than once (later calls do nothing).
void init();
// Re-reads the filter from the given directives (tests use this).
void init_with_directives(std::string_view directives);
// The logger for a target, made on first use with the filter's level for it.
std::shared_ptr<spdlog::logger> get(const std::string& target);
// The level the filter gives a target.
spdlog::level::level_enum level_for(std::string_view target);
// Writes one whole line to standard output, where the log lines go. Programs that start this
// one read such lines (the port it listens on), so a line logged by another thread at the same
// moment must never land inside it.
void print_line(std::string_view line);

// An ERROR event with fields beside its message, such as the "screen" the error belongs to,
// which the support agent's error layer reads; the console line shows them after the message.
template <class... Args>
void error_with(const std::shared_ptr<spdlog::logger>& logger, std::vector<zelwyn::EventField> fields,
                spdlog::format_string_t<Args...> format, Args&&... args) {
    zelwyn::EventFields scope(std::move(fields));
    logger->error(format, std::forward<Args>(args)...);
}

}  // namespace tapfold::log
