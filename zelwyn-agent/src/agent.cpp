/*
 * Starts and stops the agent and records failures that end the process. Starting loads the
 * identity, builds the state shared by the loop thread and the handle, attaches it and runs the
 * loop; the handle passes calls on to that state or its fix desk, and its destructor stops and
 * joins the loop. The crash hook is separate process-wide state behind its own mutex, and has to
 * be installed before a terminate produces a report.
 */
#include "agent.hpp"

#include <pthread.h>

#include <cctype>
#include <exception>
#include <mutex>

#include "core.hpp"
#include "fatal_signals.hpp"
#include "reports.hpp"
#include "wire.hpp"

namespace zelwyn {
namespace {

// The mutex guards the other fields, which are written by install_crash_hook and read by whichever
// thread fails.
struct CrashHook {
    std::mutex mutex;
    std::filesystem::path data_dir;
    std::string version;
    bool installed = false;
    std::terminate_handler previous = nullptr;
};

CrashHook& crash_hook() {
    static CrashHook hook;
    return hook;
}

std::optional<std::string> thread_name() {
    if (on_main_thread()) return std::string("main");
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

// A failure nobody caught: its report, then the handler that was there before.
[[noreturn]] void on_terminate() {
    // This text stays when terminate was called without an exception, or with one that doesn't
    // derive from std::exception.
    std::string message = "panic";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    // report_panic takes the hook's mutex itself, so it must not be called with that mutex held.
    report_panic(message, throw_place(), thread_name().value_or(""));
    // The abort that follows is this same fault: no second report.
    note_fault_reported();
    std::terminate_handler previous = nullptr;
    {
        auto& hook = crash_hook();
        std::lock_guard lock(hook.mutex);
        previous = hook.previous;
    }
    // Called after the lock is released, because a terminate handler normally doesn't return. The
    // abort below covers the case of no earlier handler or one that does return.
    if (previous) previous();
    std::abort();
}

class RunningAgent final : public Agent {
public:
    RunningAgent(std::shared_ptr<AgentShared> shared, std::thread loop) : shared_(std::move(shared)), loop_(std::move(loop)) {}
    ~RunningAgent() override {
        // The loop has to be told to stop before the join, which would otherwise wait on a loop
        // that keeps running.
        stop_agent(*shared_);
        if (loop_.joinable()) loop_.join();
    }

    // The namespace is spelled out where a member has the same name as the free function, since
    // the member would hide it.
    AgentStatus agent_status() override { return zelwyn::agent_status(*shared_); }
    Outcome<void> check_in_now() override { return zelwyn::check_in_now(*shared_); }
    void reconnect_agent() override { reconnect(*shared_); }
    void wake_for_settings() override { zelwyn::wake_for_settings(*shared_); }
    Outcome<void> ask_for_help(std::string_view message, const std::optional<std::string>& screen) override {
        return zelwyn::ask_for_help(*shared_, message, screen);
    }
    std::vector<FixView> list_waiting_fixes() override { return shared_->fixes->list_waiting_fixes(*shared_); }
    Outcome<void> answer_fix(std::string_view fix_id, std::string_view answer, std::string_view by) override {
        return shared_->fixes->answer_fix(*shared_, fix_id, answer, by);
    }
    std::optional<std::vector<HelpEntry>> help_log() override { return shared_->fixes->help_log(*shared_); }
    // Both must agree: the fix desk is asked first, and the host only if the desk takes the kind.
    bool takes_fix(FixKind kind) override { return shared_->fixes->takes_fix(kind) && shared_->host->can_do_fix(kind); }
    std::optional<RecoveryView> reset_request_view() override { return shared_->fixes->reset_request_view(*shared_); }
    Outcome<RecoveryView> request_reset() override { return shared_->fixes->request_reset(*shared_); }
    Outcome<ResetToken> begin_reset_at_pc(std::string_view by) override {
        return shared_->fixes->begin_reset_at_pc(*shared_, by);
    }
    void finish_reset_at_pc(const ResetToken& token, bool saved) override {
        shared_->fixes->finish_reset_at_pc(*shared_, token, saved);
    }
    void decline_reset_at_pc(std::string_view by) override { shared_->fixes->decline_reset_at_pc(*shared_, by); }
    Outcome<WaitingUpdate> take_waiting_update() override { return shared_->fixes->take_waiting_update(*shared_); }
    Outcome<void> install_waiting_update(const WaitingUpdate& update) override {
        return shared_->fixes->install_waiting_update(*shared_, update);
    }

private:
    std::shared_ptr<AgentShared> shared_;
    std::thread loop_;
};

}  // namespace

// The later initializers read the members, not the parameters, which have been moved from. So
// config, host, outbox and clock must be declared before client and fixes. The client also keeps
// the address of stopping, which ties it to this object.
AgentShared::AgentShared(AgentConfig c, std::shared_ptr<Host> h, std::shared_ptr<Outbox> o, std::shared_ptr<AgentClock> k)
    : config(std::move(c)),
      host(std::move(h)),
      outbox(std::move(o)),
      clock(std::move(k)),
      client([k = clock] { return k->unix_now(); }, &stopping),
      fixes(make_fix_desk(config, host, outbox, clock)) {}

UpdaterConfig updater_config(std::string_view key) {
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
    return {std::string(key)};
}

AgentConfig new_agent_config(std::string product, std::string version, std::filesystem::path data_dir) {
    AgentConfig config;
    config.product = std::move(product);
    config.version = std::move(version);
    config.data_dir = std::move(data_dir);
    return config;
}

Outcome<std::shared_ptr<AgentShared>> start_agent_shared(AgentConfig config, std::shared_ptr<Host> host,
                                                         std::shared_ptr<Outbox> outbox, StartOptions options) {
    if (!options.clock) options.clock = std::make_shared<AgentClock>();
    auto loaded = load_identity(config.data_dir);
    if (!loaded) return std::unexpected(loaded.error());
    auto [identity, made] = std::move(*loaded);
    // A newly made identity starts with an empty outbox, so entries queued before it don't go out
    // under it. This must come before the push below, which would be lost otherwise.
    if (made) (void)outbox->clear();
    const auto now = options.clock->unix_now();
    std::error_code ec;
    // An error while looking counts as no such file, so the version change is then reported here.
    const bool installing = std::filesystem::exists(config.data_dir / "updates" / "installing.json", ec);
    // Going from 1.2.0 to 1.3.0 queues from 1.2.0, version 1.3.0 and stage installed. A first
    // start has no last version and queues nothing, and neither does a start while installing.json
    // is present.
    if (identity.last_version && *identity.last_version != config.version && !installing) {
        nlohmann::ordered_json data = {{"from", *identity.last_version}, {"stage", "installed"}, {"version", config.version}};
        (void)outbox->push("update_result", data.dump(), rfc3339(now));
    }
    // An empty last_version also differs from the version, so a first start stores it too. Failing
    // to write is ignored: the agent still starts, and the next start compares with the old value
    // again.
    if (identity.last_version != config.version) {
        identity.last_version = config.version;
        (void)write_identity(config.data_dir, identity);
    }
    auto shared = std::make_shared<AgentShared>(std::move(config), std::move(host), std::move(outbox), options.clock);
    auto& core = shared->core;
    // A recorded disconnect wins over a registration, so an agent that had registered still comes
    // up disconnected.
    if (identity.disconnected) core.status = {"disconnected", {}, *identity.disconnected};
    else if (!identity.registered_at_url) core.status = {"never_connected", {}, {}};
    else core.status = {"connected", {}, {}};
    core.identity = std::move(identity);
    core.next_checkin = shared->mono() + shared->config.first_checkin_after;
    // Attached once the status, identity and first check-in time are filled in.
    attach_agent(shared);
    return shared;
}

Outcome<std::shared_ptr<Agent>> start_agent(AgentConfig config, std::shared_ptr<Host> host, std::shared_ptr<Outbox> outbox) {
    auto shared = start_agent_shared(std::move(config), std::move(host), std::move(outbox), {});
    if (!shared) return std::unexpected(shared.error());
    try {
        // The thread holds its own reference to the shared state, which therefore lives at least
        // as long as the loop.
        std::thread loop([s = *shared] {
            prepare_agent_thread("zelwyn-agent");
            agent_loop(s);
        });
        return agent_handle(std::move(*shared), std::move(loop));
    } catch (const std::system_error& e) {
        // std::thread throws when the system can't start a thread. The state was already attached
        // by start_agent_shared, so that is undone before the error is returned.
        detach_agent(shared->get());
        return std::unexpected(std::string(e.what()));
    }
}

std::shared_ptr<Agent> agent_handle(std::shared_ptr<AgentShared> shared, std::thread loop) {
    return std::make_shared<RunningAgent>(std::move(shared), std::move(loop));
}

// Ends the agent's work but doesn't join the loop thread, which belongs to the handle. The caller
// must not hold the agent's mutex.
void stop_agent(AgentShared& agent) {
    detach_agent(&agent);
    {
        std::lock_guard lock(agent.mutex);
        // Set under the mutex so that a thread between checking the flag and going to sleep can't
        // miss the wake-up. The lock is let go before join_all, so a run that needs it can still
        // finish.
        agent.stopping = true;
        agent.wake.notify_all();
    }
    agent.fixes->stop();
    agent.runs.join_all();
}

void install_crash_hook(std::filesystem::path data_dir, std::string version) {
    auto& hook = crash_hook();
    std::lock_guard lock(hook.mutex);
    // Uses data_dir and version before they are moved into the hook below.
    install_fatal_signal_reports(data_dir / kCrashFile, version);
    use_crash_stack_on_this_thread();
    hook.data_dir = std::move(data_dir);
    hook.version = std::move(version);
    // Only the first call replaces the handler. A second one would get on_terminate back as the
    // previous handler, which would then call itself without end. Later calls still update the
    // folder and version.
    if (!hook.installed) hook.previous = std::set_terminate(on_terminate);
    hook.installed = true;
}

void report_panic(std::string_view message, std::string_view location, std::string_view thread_name) {
    std::filesystem::path dir;
    std::string version;
    {
        auto& hook = crash_hook();
        std::lock_guard lock(hook.mutex);
        if (!hook.installed) return;
        // Copied out so that the report is written without holding the lock.
        dir = hook.data_dir;
        version = hook.version;
    }
    append_crash_report(dir, message, location,
                        thread_name.empty() ? std::nullopt : std::optional<std::string>(std::string(thread_name)), version);
}

}  // namespace zelwyn
