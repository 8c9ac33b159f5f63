/*
 * Joins the application's support link to a real fix desk and, when one is asked for, a real
 * updater, so tests can drive the application's routes without a check-in cycle.
 * start_module_agent makes the handle first and fills it when the application hands over its Host
 * and Outbox; until then the desk is null, and the methods that use it can't be called. Most calls
 * are passed on to the desk or the updater, while check-ins are only counted.
 */
#include "fixes/module_agent.hpp"

#include "hub/hub.hpp"

namespace tapfold::test {

ModuleAgent::~ModuleAgent() {
    if (updater) updater->stop();
}

zelwyn::AgentStatus ModuleAgent::agent_status() {
    zelwyn::AgentStatus status;
    status.install_id = kInstall;
    if (updater) status.update = updater->update_status();
    return status;
}

zelwyn::Outcome<void> ModuleAgent::check_in_now() {
    ++check_ins;
    return {};
}

void ModuleAgent::wake_for_settings() {
    if (updater) updater->wake();
}

zelwyn::Outcome<void> ModuleAgent::ask_for_help(std::string_view, const std::optional<std::string>&) {
    return std::unexpected(std::string("not in these tests"));
}

zelwyn::Outcome<void> ModuleAgent::answer_fix(std::string_view fix_id, std::string_view answer, std::string_view by) {
    // The routes pass the answer as text. Unknown words are turned away here, so the desk only
    // sees one of its own choices.
    const auto choice = zelwyn::fix_answer_choice(answer);
    if (!choice) return std::unexpected(std::string("the answer is allow, later or no"));
    return desk->answer_fix(fix_id, *choice, by);
}

bool ModuleAgent::takes_fix(zelwyn::FixKind kind) {
    // A rollback needs more than the key and the Host's consent: the updater carries it out, so
    // without one it isn't offered.
    return desk->takes_fixes() && host->can_do_fix(kind) && (kind != zelwyn::FixKind::update_rollback || updater);
}

zelwyn::Outcome<zelwyn::ResetToken> ModuleAgent::begin_reset_at_pc(std::string_view by) {
    auto grant = desk->begin_reset_at_pc(by);
    if (!grant) return std::unexpected(grant.error());
    // Only the fix id goes into the token; finish_reset_at_pc hands it back to the desk to close
    // the same reset.
    return zelwyn::ResetToken{grant->fix_id};
}

zelwyn::Outcome<zelwyn::WaitingUpdate> ModuleAgent::take_waiting_update() {
    if (!updater) return std::unexpected(std::string("this app doesn't take updates through the hub"));
    auto ready = updater->take_ready_update();
    if (!ready) return std::unexpected(ready.error());
    return zelwyn::WaitingUpdate{ready->version, ready->rollback};
}

zelwyn::Outcome<void> ModuleAgent::install_waiting_update(const zelwyn::WaitingUpdate& update) {
    if (!updater) return std::unexpected(std::string("this app doesn't take updates through the hub"));
    // Only the version is passed on; the updater finds the waiting update by it.
    return updater->install_waiting_version(update.version);
}

std::shared_ptr<ModuleAgent> start_module_agent(const std::shared_ptr<server::ServerState>& state,
                                                std::optional<zelwyn::UpdaterSetup> update) {
    // Made before the link starts, so the callback and the caller share one object and the test
    // gets the handle that the application uses.
    auto agent = std::make_shared<ModuleAgent>();
    server::start_hub_agent(state, [agent, update, dir = state->data_dir](zelwyn::AgentConfig, std::shared_ptr<zelwyn::Host> host,
                                                                          std::shared_ptr<zelwyn::Outbox> outbox)
                                       -> zelwyn::Outcome<std::shared_ptr<zelwyn::Agent>> {
        agent->host = host;
        agent->outbox = outbox;
        auto seams = zelwyn::default_fix_seams();
        seams.data_dir = dir;
        seams.fix_key = fix_public_key();
        seams.install_id = kInstall;
        seams.host = host;
        seams.queue_item = zelwyn::outbox_queue(outbox, seams.now);
        // The agent owns the desk, and the desk keeps these seams. A strong pointer in them would
        // close a circle, and neither would ever be destroyed.
        std::weak_ptr<ModuleAgent> weak = agent;
        seams.check_in_now = [weak] {
            if (auto a = weak.lock()) ++a->check_ins;
        };
        if (update) {
            // A copy, because the captured setup is const inside this lambda and the Host, Outbox
            // and folder have to be filled in.
            auto setup = *update;
            setup.host = host;
            setup.outbox = outbox;
            setup.data_dir = dir;
            agent->updater = zelwyn::Updater::start(std::move(setup));
            std::weak_ptr<zelwyn::Updater> u = agent->updater;
            // Set only when there is an updater; otherwise the default seam stays. The weak
            // pointer leaves the agent in charge of the updater's life, and a rollback that comes
            // after it has gone gets an error.
            seams.rollback_offer = [u](const nlohmann::json& data) -> zelwyn::Outcome<zelwyn::OfferOutcome> {
                auto updater = u.lock();
                if (!updater) return std::unexpected(std::string("the updater has stopped"));
                return updater->handle_update_offer("update.rollback", data);
            };
        }
        // Comes last because the seams are moved into the desk: whatever is set on them later
        // wouldn't reach it.
        agent->desk = zelwyn::FixWorkflow::open(std::move(seams));
        return agent;
    });
    return agent;
}

}  // namespace tapfold::test
