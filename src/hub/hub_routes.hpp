#pragma once
// The support link's routes: its status and settings, check-in and reconnect, help requests,
// notices and tests, waiting fixes and their answers, the help log and the update install.
#include <optional>
#include <string>
#include <vector>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"

namespace tapfold::server {
struct ServerState;
}

namespace tapfold::server::api {

struct EnabledInput {
    bool enabled = false;
    static constexpr std::string_view record_name = "struct EnabledInput";
    static constexpr bool accepts_array = true;
    static constexpr auto fields = std::tuple{field("enabled", &EnabledInput::enabled)};
};
struct UrlInput {
    std::string url;
    static constexpr std::string_view record_name = "struct UrlInput";
    static constexpr bool accepts_array = true;
    static constexpr auto fields = std::tuple{field("url", &UrlInput::url)};
};
struct HelpInput {
    std::string message;
    std::optional<std::string> screen;
    static constexpr std::string_view record_name = "struct HelpInput";
    static constexpr bool accepts_array = true;
    static constexpr auto fields = std::tuple{field("message", &HelpInput::message), field("screen", &HelpInput::screen)};
};
struct TestInput {
    std::string kind;
    static constexpr std::string_view record_name = "struct TestInput";
    static constexpr bool accepts_array = true;
    static constexpr auto fields = std::tuple{field("kind", &TestInput::kind)};
};
struct AnswerInput {
    std::string answer;
    static constexpr std::string_view record_name = "struct AnswerInput";
    static constexpr auto fields = std::tuple{field("answer", &AnswerInput::answer)};
};

// GET /api/hub/status: {enabled, agent, customUrl, defaultUrl, notices}.
Result<Json> get_hub_status(ServerState& state);
// POST /api/hub/checkin and /api/hub/reconnect: 204.
Result<HttpResponse> post_hub_checkin(ServerState& state);
Result<HttpResponse> post_hub_reconnect(ServerState& state);
// PUT /api/hub/enabled and /api/hub/url: 204, with an audit row.
Result<HttpResponse> put_hub_enabled(ServerState& state, const Actor& actor, const EnabledInput& input);
Result<HttpResponse> put_hub_url(ServerState& state, const Actor& actor, const UrlInput& input);
// POST /api/hub/help: {goes: "off" | "now" | "next" | "online"}.
Result<Json> post_hub_help(ServerState& state, const HelpInput& input);
// POST /api/hub/notices/:id/dismiss: 204, or 404 when no undismissed notice has the id.
Result<HttpResponse> post_hub_notices_by_id_dismiss(ServerState& state, const std::string& id);
// POST /api/hub/test: 204 after logging a test error or starting a thread that fails.
Result<HttpResponse> post_hub_test(ServerState& state, const TestInput& input);

// GET /api/hub/fixes: {asks: [{fixId, kind, name, about, receivedAt, expiresAt}], devicesNow}.
Result<Json> get_hub_fixes(ServerState& state);
// POST /api/hub/fixes/:id/answer: 204; recorded under the answering Admin's name.
Result<HttpResponse> post_hub_fixes_by_id_answer(ServerState& state, const Actor& actor, const std::string& id,
                                                 const AnswerInput& input);
// GET /api/hub/help-log: [{at, kind, what, fix_id?, outcome, by?, detail}], newest first.
Result<Json> get_hub_help_log(ServerState& state);
// POST /api/hub/update/install: {version, backup}; the program closes 1.5 s later. While
// another install goes on, or once one has started, 409.
Result<HttpResponse> post_hub_update_install(ServerState& state, const Actor& actor);
// The refusal of open bills and drawers before an install, or none.
std::optional<std::string> open_bills_text(const std::vector<std::string>& bills, const std::vector<std::string>& drawers);

}  // namespace tapfold::server::api
