/*
 * Turns a filter text into directives, keeps them with one shared stdout sink, and hands out named
 * spdlog loggers. get() makes sure the sink and filter exist, then builds the logger with the
 * level its directives give. A new filter is also pushed to loggers already registered. Functions
 * ending in _locked expect the caller to hold g_mutex.
 */
#include "log.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "reports.hpp"
#include "text.hpp"

namespace tapfold::log {
namespace {

struct Directive {
    std::string target;  // empty: every target
    spdlog::level::level_enum level;
};

std::mutex g_mutex;
std::vector<Directive> g_directives;
std::shared_ptr<spdlog::sinks::sink> g_sink;
// Set by both setup functions, so the init() inside get() does not replace directives given
// explicitly.
bool g_ready = false;

// Case is ignored: "WARN" gives warn. The unsigned char parameter matters because tolower is
// undefined for negative values.
std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
    std::string t(s);
    std::ranges::transform(t, t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t == "trace") return spdlog::level::trace;
    if (t == "debug") return spdlog::level::debug;
    if (t == "info") return spdlog::level::info;
    if (t == "warn") return spdlog::level::warn;
    if (t == "error") return spdlog::level::err;
    if (t == "off") return spdlog::level::off;
    return std::nullopt;
}

// For example, "warn, tapfold_lib::server=debug" gives an empty target at warn and
// tapfold_lib::server at debug.
std::vector<Directive> parse_directives(std::string_view text) {
    std::vector<Directive> out;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto part = trim_ascii(text.substr(0, comma));
        // Without the npos test, npos + 1 would wrap to 0 and the last part would be parsed
        // forever.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            // A bare level, or a bare target meaning "everything from it".
            if (auto lvl = parse_level(part)) out.push_back({"", *lvl});
            else if (part.find_first_of(" \t") == std::string_view::npos) out.push_back({std::string(part), spdlog::level::trace});
            continue;
        }
        auto target = trim_ascii(part.substr(0, eq));
        auto lvl = parse_level(trim_ascii(part.substr(eq + 1)));
        if (!lvl || target.empty()) continue;  // invalid directives are ignored
        out.push_back({std::string(target), *lvl});
    }
    return out;
}

bool target_matches(std::string_view target, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (!target.starts_with(prefix)) return false;
    // A prefix must end at a "::" boundary: "tapfold_lib" matches "tapfold_lib::server" but not
    // "tapfold_library".
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

spdlog::level::level_enum level_locked(std::string_view target) {
    // The most specific (longest) matching directive wins; without one, errors only.
    const Directive* best = nullptr;
    // With >=, the later of two equal directives wins.
    for (const auto& d : g_directives)
        if (target_matches(target, d.target) && (!best || d.target.size() >= best->target.size())) best = &d;
    return best ? best->level : spdlog::level::err;
}

void apply_locked(std::string_view directives) {
    g_directives = parse_directives(directives);
    // Added last, so it overrides a "tapfold_lib=debug" in the text, while the longer
    // "tapfold_lib::server=debug" still wins for that target.
    g_directives.push_back({"tapfold_lib", spdlog::level::info});
    spdlog::details::registry::instance().apply_all([](const std::shared_ptr<spdlog::logger>& l) {
        l->set_level(level_locked(l->name()));
    });
}

// The event's fields after its message, as name="value".
class FieldsFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
        for (const auto& field : zelwyn::current_event_fields()) {
            // The leading space separates the field from the message, as the pattern puts %*
            // directly after %v.
            const std::string text = " " + field.name + "=\"" + field.value + "\"";
            dest.append(text.data(), text.data() + text.size());
        }
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<FieldsFlag>(); }
};

void ensure_sink_locked() {
    if (g_sink) return;
    g_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag must be added before set_pattern, which compiles the pattern and looks up custom
    // flags then.
    formatter->add_flag<FieldsFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %^%-5l%$ %n: %v%*");
    g_sink->set_formatter(std::move(formatter));
}

}  // namespace

void init() {
    std::lock_guard lock(g_mutex);
    if (g_ready) return;
    ensure_sink_locked();
    const char* env = std::getenv("SPDLOG_LEVEL");
    apply_locked(env ? env : "");
    g_ready = true;
}

void init_with_directives(std::string_view directives) {
    std::lock_guard lock(g_mutex);
    ensure_sink_locked();
    apply_locked(directives);
    g_ready = true;
}

spdlog::level::level_enum level_for(std::string_view target) {
    std::lock_guard lock(g_mutex);
    return level_locked(target);
}

void print_line(std::string_view line) {
    // One write: the log sink writes each of its lines in one too, and stdio keeps the two apart.
    std::string whole(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    // A piped stdout is block-buffered, so without the flush a reader could wait for the line.
    std::fflush(stdout);
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    if (auto existing = spdlog::get(target)) return existing;
    // Called before the lock is taken: init() locks g_mutex itself, and std::mutex is not
    // recursive.
    init();
    std::lock_guard lock(g_mutex);
    // Another thread may have registered the target since the first lookup, and register_logger
    // throws on a duplicate name.
    if (auto existing = spdlog::get(target)) return existing;
    // Every logger also feeds the support agent's error layer, which reports ERROR events.
    auto logger = std::make_shared<spdlog::logger>(target, spdlog::sinks_init_list{g_sink, zelwyn::error_report_layer()});
    // Level and registration share one hold of g_mutex, so a filter change cannot slip between
    // them and miss this logger.
    logger->set_level(level_locked(target));
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace tapfold::log
