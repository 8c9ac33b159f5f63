#pragma once
// Error events and crash reports for the maker: the logging layer that turns ERROR events into
// error items, and the crash file that the next check-in forwards.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/sink.h>

#include "event_fields.hpp"

namespace zelwyn {

// The layer of the logging stack: it sees every event the filter lets through and reports the
// ERROR ones, with the logger's name as their target.
std::shared_ptr<spdlog::sinks::sink> error_report_layer();
void report_error_event(std::string target, std::string message, std::optional<std::string> screen);

// An ERROR event's message and screen: the event's message unless a field named "message"
// replaces it, and the field "screen" cut at 80 characters; a later field of a name wins.
struct ErrorEventFields {
    std::string message;
    std::optional<std::string> screen;
};
ErrorEventFields error_event_fields(std::string_view message, const std::vector<EventField>& fields);

// PINs, passwords and recovery codes taken out of a text that leaves the PC.
std::string scrub_secrets(std::string_view text);

inline constexpr const char* kCrashFile = "hub-agent-crash.json";
// Appends one crash report line to the crash file of the data folder.
void append_crash_report(const std::filesystem::path& data_dir, std::string_view message, std::string_view location,
                         std::optional<std::string> thread, std::string_view version);
std::vector<nlohmann::json> read_crash_file(const std::filesystem::path& data_dir);
void remove_crash_file(const std::filesystem::path& data_dir);

}  // namespace zelwyn
