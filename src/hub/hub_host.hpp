#pragma once
// The application's side of the support agent: HubHost (its facts, settings, notices, checks,
// fixes and the audit mirror of the help log) and HubOutbox (the hub_outbox queue).
#include <filesystem>
#include <memory>

#include "agent.hpp"
#include "db/pool.hpp"

namespace tapfold::server {

struct HubAppContext;

class HubHost : public zelwyn::Host {
public:
    HubHost(std::filesystem::path data_dir, db::DbPool pool, std::shared_ptr<HubAppContext> context);

    zelwyn::Heartbeat checkin_facts() override;
    std::string site_name() override;
    zelwyn::InstructionOutcome apply_instruction(const zelwyn::Instruction& instruction) override;
    bool enabled() override;
    std::string post_office_url() override;
    std::vector<std::shared_ptr<zelwyn::AppCheck>> app_checks() override;
    bool can_do_fix(zelwyn::FixKind kind) override;
    zelwyn::FixOutcome run_fix(const zelwyn::Fix& fix) override;
    void help_logged(const zelwyn::HelpEntry& entry) override;
    std::optional<std::string> rollback_target() override;

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const db::DbPool& pool() const { return pool_; }
    const std::shared_ptr<HubAppContext>& context() const { return context_; }

private:
    std::filesystem::path data_dir_;
    db::DbPool pool_;
    std::shared_ptr<HubAppContext> context_;
};

class HubOutbox : public zelwyn::Outbox {
public:
    explicit HubOutbox(db::DbPool pool) : pool_(std::move(pool)) {}

    zelwyn::Outcome<void> push(std::string_view kind, std::string_view data, std::string_view at) override;
    zelwyn::Outcome<std::vector<zelwyn::OutboxRow>> peek(std::size_t limit) override;
    zelwyn::Outcome<void> remove(const std::vector<std::int64_t>& ids) override;
    zelwyn::Outcome<std::vector<zelwyn::OutboxSize>> sizes() override;
    zelwyn::Outcome<std::int64_t> count() override;
    zelwyn::Outcome<void> clear() override;

private:
    db::DbPool pool_;
};

}  // namespace tapfold::server
