/*
 * Collects errors and crashes and passes them to the agent's outbox. Errors logged through spdlog
 * reach ErrorLayer, then the attached agent, or a short early list until one is attached;
 * record_error_event updates the agent's counts and logs and queues what is new, holding back what
 * the outbox refuses for queue_unsent_errors. Crashes take another road: append_crash_report
 * writes a JSON line to a file in the data folder, and queue_crash_reports later moves those lines
 * to the outbox.
 */
#include "reports.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "core.hpp"
#include "identity.hpp"
#include "wire.hpp"

namespace zelwyn {
namespace fs = std::filesystem;
namespace {

struct ErrorEvent {
    std::string target, message;
    std::optional<std::string> screen;
};

// The meeting point between logging and the agent. The weak pointer keeps logging from prolonging
// the agent's life; the mutex guards both the pointer and the early list.
struct Sink {
    std::mutex mutex;
    std::weak_ptr<AgentShared> agent;
    std::vector<ErrorEvent> early;
};

Sink& sink() {
    static Sink s;
    return s;
}

thread_local bool in_error_report = false;

// The layer runs under no lock of its own: the agent's calls are safe from any thread, and an
// ERROR logged while the layer reports (by the outbox, say) is dropped, not re-entered.
class ErrorLayer final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Exactly the error level: critical messages pass by as warnings do.
        if (msg.level != spdlog::level::err || in_error_report) return;
        in_error_report = true;
        try {
            auto fields = error_event_fields(std::string_view(msg.payload.data(), msg.payload.size()),
                                             current_event_fields());
            report_error_event(std::string(msg.logger_name.begin(), msg.logger_name.end()), clip_text(fields.message, 300),
                               std::move(fields.screen));
        } catch (...) {
        }
        // Reached after an exception too, because the catch above swallows it; otherwise this
        // thread would report no further errors.
        in_error_report = false;
    }
    void flush_() override {}
};

std::string crash_time() {
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::floor<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string out = base;
    // The fraction has 0, 3, 6 or 9 digits, as few as hold the value: 250 ms gives ".250",
    // 1,500,000 ns gives ".001500", and a whole second gives none.
    if (nanos != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(nanos));
        std::string f = frac;
        if (f.ends_with("000000")) f.resize(3);
        else if (f.ends_with("000")) f.resize(6);
        out += "." + f;
    }
    return out + "+00:00";
}

bool key_is_new(std::map<std::string, std::int64_t>& reported, const std::string& key, std::int64_t now) {
    // Old entries go first, and emplace doesn't renew the time of a key still present, so a steady
    // error is reported about once an hour instead of being silenced for good. A key from second
    // 1000 is a repeat at 4599 and new again at 4600.
    std::erase_if(reported, [&](const auto& entry) { return entry.second <= now - 3600; });
    return reported.emplace(key, now).second;
}

// The lines of the crash file, each with whether it reads as JSON.
std::optional<std::vector<std::string>> crash_lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // None means the file couldn't be opened, which callers treat as nothing to do; an empty file
    // gives an empty list.
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(text.str());
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::shared_ptr<spdlog::sinks::sink> error_report_layer() {
    static const auto layer = std::make_shared<ErrorLayer>();
    return layer;
}

std::string scrub_secrets(std::string_view text) {
    // Four groups of four letters or digits, such as "AB12-CD34-EF56-GH78", are hidden wherever
    // they stand, with or without a label.
    static const std::regex code(R"(\b[A-Za-z0-9]{4}-[A-Za-z0-9]{4}-[A-Za-z0-9]{4}-[A-Za-z0-9]{4}\b)");
    // Group 1 keeps the label, separator and opening quote, so password="abc" becomes
    // password="[hidden]" and the line stays readable.
    static const std::regex named(
        R"re(\b((?:pin|passcode|password|passwd|recovery ?code|newpin|currentpin)\s*["']?\s*[:=]\s*["']?)[^\s"',;}]+)re",
        std::regex::icase);
    // For a label followed only by a space. At least four digits are needed: "pin 4821" is hidden,
    // while "code 404" stays.
    static const std::regex bare(R"re(\b((?:pin|passcode|password|code)\s+)\d{4,}\b)re", std::regex::icase);
    std::string out = std::regex_replace(std::string(text), code, "[hidden]");
    out = std::regex_replace(out, bare, "$1[hidden]");
    return std::regex_replace(out, named, "$1[hidden]");
}

ErrorEventFields error_event_fields(std::string_view message, const std::vector<EventField>& fields) {
    ErrorEventFields out{std::string(message), std::nullopt};
    for (const auto& field : fields) {
        // A field named "message" replaces the logged text; if there are several, the last one
        // wins.
        if (field.name == "message") out.message = field.value;
        else if (field.name == "screen") out.screen = clip_text(field.value, 80);
    }
    return out;
}

void report_error_event(std::string target, std::string message, std::optional<std::string> screen) {
    auto& s = sink();
    std::shared_ptr<AgentShared> agent;
    {
        std::lock_guard lock(s.mutex);
        agent = s.agent.lock();
        // Kept while the lock is held, so that an event logged while the agent attaches is
        // never left behind in the early list.
        if (!agent) {
            // The first 50 are kept and later ones dropped, so the list stays bounded if no agent
            // attaches.
            if (s.early.size() < 50) s.early.push_back({std::move(target), std::move(message), std::move(screen)});
            return;
        }
    }
    // Called after the sink's lock is released: recording pushes to the outbox, and an error
    // logged from there could come back for the same non-recursive mutex.
    record_error_event(*agent, std::move(target), std::move(message), std::move(screen));
}

void attach_agent(const std::shared_ptr<AgentShared>& agent) {
    auto& s = sink();
    std::vector<ErrorEvent> early;
    {
        std::lock_guard lock(s.mutex);
        s.agent = agent;
        // Set and swapped under one lock, so each event lands either in the list taken here or
        // with the new agent. They are then recorded in order, outside the lock.
        early.swap(s.early);
    }
    for (auto& e : early) record_error_event(*agent, std::move(e.target), std::move(e.message), std::move(e.screen));
}

void detach_agent(const AgentShared* agent) {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    // Only a vanished agent or the one named is cleared, so a late detach of an old agent doesn't
    // cut off its successor.
    if (auto current = s.agent.lock(); !current || current.get() == agent) s.agent.reset();
}

void record_error_event(AgentShared& agent, std::string target, std::string message, std::optional<std::string> screen) {
    // Scrubbed before it is cut: a secret split at the 300 limit might no longer match its pattern
    // and would be left in part.
    message = clip_text(scrub_secrets(message), 300);
    if (screen) screen = clip_text(*screen, 80);
    const auto now = agent.now();
    bool is_new = false;
    {
        std::lock_guard lock(agent.mutex);
        auto& core = agent.core;
        core.error_times.push_back(now);
        // The count only needs a day: older times go as they come in.
        while (!core.error_times.empty() && core.error_times.front() < now - 86'400) core.error_times.pop_front();
        if (core.recent_error_lines.size() >= 20) core.recent_error_lines.pop_front();
        core.recent_error_lines.push_back(minute_text(now) + " " + target + ": " + message);
        // Bounded both ways: at most 2000 entries, and those older than seven days leave from the
        // front.
        while (!core.error_log.empty() &&
               (core.error_log.size() >= 2000 || core.error_log.front().at < now - 604'800))
            core.error_log.pop_front();
        core.error_log.push_back({clip_text(target, 80), now, message});
        // The \x01 keeps the two parts apart, so "ab" with "c" and "a" with "bc" give different
        // keys. Repeats still count in the times and logs above; only the outbox is spared them.
        is_new = key_is_new(core.reported_errors, target + '\x01' + message, now);
    }
    if (!is_new) return;
    const nlohmann::json item = {{"message", message},
                                 {"screen", screen ? nlohmann::json(*screen) : nlohmann::json(nullptr)},
                                 {"target", target},
                                 {"version", agent.config.version}};
    const auto data = compact_json(item);
    const auto at = rfc3339(now);
    // Pushed without the agent's lock. If that fails, the finished data and its time are kept, so
    // a retry carries the original moment; beyond 100 the oldest goes.
    if (agent.outbox->push("error", data, at)) return;
    std::lock_guard lock(agent.mutex);
    auto& unsent = agent.core.unsent_errors;
    if (unsent.size() >= 100) unsent.pop_front();
    unsent.emplace_back(data, at);
}

void queue_unsent_errors(AgentShared& agent) {
    std::deque<std::pair<std::string, std::string>> unsent;
    {
        std::lock_guard lock(agent.mutex);
        // The list is taken out whole so that the pushes run without the lock; errors that fail
        // meanwhile gather in the emptied list.
        unsent.swap(agent.core.unsent_errors);
    }
    while (!unsent.empty()) {
        // Stops at the first refusal and keeps that entry, so the order holds.
        if (!agent.outbox->push("error", unsent.front().first, unsent.front().second)) break;
        unsent.pop_front();
    }
    if (unsent.empty()) return;
    std::lock_guard lock(agent.mutex);
    auto& kept = agent.core.unsent_errors;
    // What is left is older than anything added meanwhile, so it goes in front. With 100 left and
    // 3 new, the 3 oldest are then dropped.
    kept.insert(kept.begin(), unsent.begin(), unsent.end());
    while (kept.size() > 100) kept.pop_front();
}

void append_crash_report(const fs::path& data_dir, std::string_view message, std::string_view location,
                         std::optional<std::string> thread, std::string_view version) {
    auto text = clip_text(message, 300);
    if (text.empty()) text = "panic";
    nlohmann::ordered_json report = {{"at", crash_time()},
                                     {"location", std::string(location)},
                                     {"message", text},
                                     {"thread", thread ? nlohmann::ordered_json(*thread) : nlohmann::ordered_json(nullptr)},
                                     {"version", std::string(version)}};
    // Line breaks inside strings are escaped, so one report is exactly one line. Bytes that aren't
    // UTF-8 are replaced, where the default handler would throw.
    std::string line = report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const auto path = data_dir / kCrashFile;
    // Opened for reading too, because the last byte is read back below; appending puts the report
    // at the end whatever the file holds.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st{};
    // Above 64 KiB new reports are dropped and the earlier ones kept, so repeated crashes can't
    // fill the disk.
    if (::fstat(fd, &st) == 0 && st.st_size > 65'536) {
        ::close(fd);
        return;
    }
    // A report cut short by an earlier stop must not swallow this one.
    if (st.st_size > 0) {
        // Starts as a newline, so that a failed read adds no break.
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(0, "\n");
    }
    // fsync asks for the report to reach the disk before the function returns, since the process
    // may be about to end.
    if (::write(fd, line.data(), line.size()) >= 0) ::fsync(fd);
    ::close(fd);
}

std::vector<nlohmann::json> read_crash_file(const fs::path& data_dir) {
    std::vector<nlohmann::json> out;
    if (auto lines = crash_lines(data_dir / kCrashFile))
        for (const auto& line : *lines) {
            auto value = read_json(line);
            if (!value.is_discarded()) out.push_back(std::move(value));
        }
    return out;
}

void remove_crash_file(const fs::path& data_dir) {
    // The error-code form doesn't throw when the file is missing or can't be removed.
    std::error_code ec;
    fs::remove(data_dir / kCrashFile, ec);
}

void queue_crash_reports(AgentShared& agent) {
    const auto& dir = agent.config.data_dir;
    const auto lines = crash_lines(dir / kCrashFile);
    if (!lines) return;
    std::vector<std::string> unpushed;
    bool any_read = false;
    for (const auto& line : *lines) {
        auto value = read_json(line);
        if (value.is_discarded()) continue;
        any_read = true;
        // The type is checked first, because a line may be valid JSON without being an object, and
        // at() would throw on it. A report without a text time gets the current one.
        const auto at = value.is_object() && value.contains("at") && value.at("at").is_string()
                            ? value.at("at").get<std::string>()
                            : rfc3339(agent.now());
        if (!agent.outbox->push("crash", compact_json(value), at)) unpushed.push_back(line);
    }
    std::error_code ec;
    if (!any_read) {
        // Nothing in it reads: set it aside so that new reports start a clean file.
        if (fs::file_size(dir / kCrashFile, ec) > 0 && !ec)
            fs::rename(dir / kCrashFile, dir / (std::string(kCrashFile) + ".bad"), ec);
        return;
    }
    if (unpushed.empty()) {
        remove_crash_file(dir);
        return;
    }
    // Only what didn't reach the outbox stays, so nothing is sent twice.
    std::string rest;
    // The lines go back as they were read, not as compacted for the outbox. Lines that didn't
    // parse are left out.
    for (const auto& line : unpushed) rest += line + "\n";
    (void)write_private_file(dir / kCrashFile, rest);
}

}  // namespace zelwyn
