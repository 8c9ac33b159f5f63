#include "agent.hpp"

#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>

namespace zelwyn {
namespace {

struct CrashHook {
    std::mutex mutex;
    std::filesystem::path data_dir;
    std::string version;
    bool installed = false;
};

CrashHook& crash_hook() {
    static CrashHook hook;
    return hook;
}

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

std::string utc_now_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

UpdaterConfig updater_config(std::string_view key) {
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
    return {std::string(key)};
}

AgentConfig new_agent_config(std::string product, std::string version, std::filesystem::path data_dir) {
    return {std::move(product), std::move(version), std::move(data_dir), std::nullopt, std::nullopt};
}

Outcome<std::shared_ptr<Agent>> start_agent(AgentConfig, std::shared_ptr<Host>, std::shared_ptr<Outbox>) {
    return std::unexpected<std::string>("the support agent isn't part of this build yet");
}

void install_crash_hook(std::filesystem::path data_dir, std::string version) {
    auto& hook = crash_hook();
    std::lock_guard lock(hook.mutex);
    hook.data_dir = std::move(data_dir);
    hook.version = std::move(version);
    hook.installed = true;
}

void report_panic(std::string_view message, std::string_view location, std::string_view thread_name) {
    auto& hook = crash_hook();
    std::lock_guard lock(hook.mutex);
    if (!hook.installed) return;
    const nlohmann::json report = {{"message", cut(message, 300)},
                                   {"location", std::string(location)},
                                   {"thread", std::string(thread_name)},
                                   {"version", hook.version},
                                   {"at", utc_now_text()}};
    const auto path = hook.data_dir / "hub-agent-crash.json";
    const auto part = hook.data_dir / "hub-agent-crash.json.partial";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << report.dump();
        if (!out) return;
    }
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
}

}  // namespace zelwyn
