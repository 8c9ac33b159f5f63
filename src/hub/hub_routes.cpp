#include "hub/hub_routes.hpp"

#include <pthread.h>

#include <source_location>
#include <thread>

#include "agent.hpp"
#include "core/audit.hpp"
#include "core/util.hpp"
#include "hub/hub.hpp"
#include "log.hpp"
#include "post_office_url.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kTestError = "test error from Settings \u2192 Zelwyn connection";
constexpr std::string_view kTestCrash = "test crash from Settings \u2192 Zelwyn connection";

Json update_json(const zelwyn::UpdateStatus& u) {
    using Stage = zelwyn::UpdateStatus::Stage;
    switch (u.stage) {
        case Stage::downloading:
            return {{"stage", "downloading"}, {"version", u.version}, {"rollback", u.rollback}, {"done", u.done},
                    {"total", u.total}, {"notes", u.notes}, {"waiting", u.waiting ? Json(*u.waiting) : Json(nullptr)}};
        case Stage::ready: {
            Json j = {{"stage", "ready"}, {"version", u.version}, {"rollback", u.rollback}, {"notes", u.notes},
                      {"changes_database", u.changes_database}};
            if (u.last_try) j["last_try"] = *u.last_try;
            return j;
        }
        case Stage::failed: return {{"stage", "failed"}, {"version", u.version}, {"reason", u.reason}};
        case Stage::none: break;
    }
    return {{"stage", "none"}};
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json agent_json(const zelwyn::AgentStatus& s) {
    Json j = {{"state", s.state}};
    if (s.state == "offline") j["since"] = s.since;
    if (s.state == "disconnected") j["reason"] = s.reason;
    j["install_id"] = s.install_id;
    j["last_checkin"] = opt_json(s.last_checkin);
    j["last_error"] = opt_json(s.last_error);
    j["waiting"] = s.waiting ? Json(*s.waiting) : Json(nullptr);
    j["check_in_now_in"] = s.check_in_now_in;
    j["update"] = s.update ? update_json(*s.update) : Json(nullptr);
    j["fast_until"] = opt_json(s.fast_until);
    return j;
}

// One setting and its audit row.
Result<void> store_setting(ServerState& state, const Actor& actor, std::string_view key, std::string_view value,
                           std::string_view action, std::string_view summary) {
    TRY(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(put_hub_setting(c, key, value));
        TRY(write_audit(c, actor, "settings", action, summary));
        return {};
    }));
    if (auto agent = state.hub.get()) agent->wake_for_settings();
    return {};
}

// The test crash: the thread fails, the crash hook writes its report and the thread ends; the
// program runs on.
void start_test_crash() {
    try {
        std::thread([] {
            pthread_setname_np(pthread_self(), "hub-test-crash");
            const auto where = std::source_location::current();
            try {
                throw std::runtime_error(std::string(kTestCrash));
            } catch (const std::exception& e) {
                zelwyn::report_panic(e.what(), std::string(where.file_name()) + ":" + std::to_string(where.line()),
                                     "hub-test-crash");
            }
        }).detach();
    } catch (const std::system_error&) {
        // A thread that can't be started is no failure of the request.
    }
}

}  // namespace

Result<Json> get_hub_status(ServerState& state) {
    auto status = TRY(db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        auto custom = hub_setting(c, "post_office_url");
        if (custom && trim_unicode(*custom).empty()) custom.reset();
        Json notices = Json::array();
        for (const auto& n : TRY(list_notices(c)))
            notices.push_back({{"id", n.id}, {"text", n.text}, {"receivedAt", n.received_at}, {"dismissed", n.dismissed}});
        return Json{{"enabled", hub_enabled_value(hub_setting(c, "enabled"))},
                    {"agent", nullptr},
                    {"customUrl", opt_json(custom)},
                    {"defaultUrl", kBuiltInRelay},
                    {"notices", std::move(notices)}};
    }));
    // The agent reads the settings and the outbox on connections of its own.
    if (auto agent = state.hub.get()) status["agent"] = agent_json(agent->agent_status());
    return status;
}

Result<HttpResponse> post_hub_checkin(ServerState& state) {
    auto agent = TRY(running_agent(state));
    if (auto r = agent->check_in_now(); !r) return fail(Error::bad_request(r.error()));
    return empty_response(204);
}

Result<HttpResponse> post_hub_reconnect(ServerState& state) {
    auto agent = TRY(running_agent(state));
    agent->reconnect_agent();
    return empty_response(204);
}

Result<HttpResponse> put_hub_enabled(ServerState& state, const Actor& actor, const EnabledInput& input) {
    TRY(store_setting(state, actor, "enabled", input.enabled ? "1" : "0", "hub.enabled",
                      input.enabled ? "Connect to Zelwyn switched on" : "Connect to Zelwyn switched off"));
    return empty_response(204);
}

Result<HttpResponse> put_hub_url(ServerState& state, const Actor& actor, const UrlInput& input) {
    const std::string url(trim_unicode(input.url));
    if (!url.empty() && !zelwyn::check_post_office_url(url))
        return fail(Error::bad_request("that isn't a usable address: it needs https (plain http only for this PC)"));
    TRY(store_setting(state, actor, "post_office_url", url, "hub.url",
                      url.empty() ? std::string("Zelwyn post office address set back to the built-in one")
                                  : "Zelwyn post office address set to " + url));
    return empty_response(204);
}

Result<Json> post_hub_help(ServerState& state, const HelpInput& input) {
    auto agent = TRY(running_agent(state));
    const bool enabled = TRY(db::with_conn(state.pool, [](db::Connection& c) -> Result<bool> {
        return hub_enabled_value(hub_setting(c, "enabled"));
    }));
    const auto status = agent->agent_status();
    if (auto r = agent->ask_for_help(input.message, input.screen); !r) return fail(Error::bad_request(r.error()));
    std::string goes = "online";
    if (!enabled) goes = "off";
    else if (status.state == "off" || status.state == "never_connected" || status.state == "connected")
        goes = status.check_in_now_in == 0 ? "now" : "next";
    return Json{{"goes", goes}};
}

Result<HttpResponse> post_hub_notices_by_id_dismiss(ServerState& state, const std::string& id) {
    const auto changed = TRY(db::with_conn(state.pool, [&](db::Connection& c) {
        return c.execute("UPDATE hub_notices SET dismissed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                         "WHERE id = ?1 AND dismissed_at IS NULL",
                         id);
    }));
    if (changed != 1) return fail(Error::not_found());
    return empty_response(204);
}

Result<HttpResponse> post_hub_test(ServerState& state, const TestInput& input) {
    TRY(running_agent(state));
    if (input.kind == "error") {
        log::error_with(log::get("tapfold_lib::server::hub"), {{"screen", "Zelwyn connection"}}, "{}", kTestError);
        return empty_response(204);
    }
    if (input.kind == "crash") {
        start_test_crash();
        return empty_response(204);
    }
    return fail(Error::bad_request("kind must be error or crash"));
}

}  // namespace tapfold::server::api
