#pragma once
// What the fix and update tests share: the test keys, signed tokens, an outbox and a Host
// that record what the agent gives them, and a clock the test moves.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fix_workflow.hpp"
#include "host.hpp"
#include "updater.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {

inline const std::string kInstall = "install-0001";

// Bytes in base64: RFC 4648's URL-safe alphabet without padding, or the standard one.
std::string base64_text(const std::string& bytes, bool url_safe);
// base64_text in the URL-safe alphabet, as tokens carry their parts.
std::string b64url(const std::string& bytes);

// The test fix key's public half (hex) and a token signed with its secret seed.
std::string fix_public_key();
std::string sign_token(const std::string& payload_bytes);
// A token for this install of the kind, issued at `issued`, with the params.
std::string make_token(const std::string& id, const std::string& kind, std::int64_t issued,
                       nlohmann::json params = nlohmann::json::object(), const std::string& install = kInstall);

struct Item {
    std::string kind;
    nlohmann::json data;
    std::string at;
};

class RecordingOutbox : public zelwyn::Outbox {
public:
    zelwyn::Outcome<void> push(std::string_view kind, std::string_view data, std::string_view at) override;
    zelwyn::Outcome<std::vector<zelwyn::OutboxRow>> peek(std::size_t) override { return std::vector<zelwyn::OutboxRow>{}; }
    zelwyn::Outcome<void> remove(const std::vector<std::int64_t>&) override { return {}; }
    zelwyn::Outcome<std::vector<zelwyn::OutboxSize>> sizes() override { return std::vector<zelwyn::OutboxSize>{}; }
    zelwyn::Outcome<std::int64_t> count() override;
    zelwyn::Outcome<void> clear() override { return {}; }
    std::vector<Item> items();
    std::vector<Item> of(const std::string& kind);
    // Runs before each item is kept, on the pushing thread: a test holds a push up with it.
    std::function<void(const Item&)> before_push;

private:
    std::mutex mutex_;
    std::vector<Item> items_;
};

class RecordingHost : public zelwyn::Host {
public:
    std::atomic<bool> link_on{true};
    std::atomic<bool> rollback_possible{true};
    zelwyn::FixOutcome outcome{"Backup made and test restore passed \u00b7 10 GB free", true};

    zelwyn::Heartbeat checkin_facts() override;
    // What the next check-in's facts say of the disk and the database (none: nothing).
    void set_disk(std::optional<std::uint64_t> free_bytes, std::optional<std::uint64_t> db_bytes);
    std::string site_name() override { return "Test"; }
    zelwyn::InstructionOutcome apply_instruction(const zelwyn::Instruction&) override { return zelwyn::InstructionOutcome::not_mine(); }
    bool enabled() override { return link_on; }
    std::string post_office_url() override { return "https://127.0.0.1"; }
    std::vector<std::shared_ptr<zelwyn::AppCheck>> app_checks() override { return {}; }
    bool can_do_fix(zelwyn::FixKind kind) override { return kind != zelwyn::FixKind::update_rollback || rollback_possible; }
    zelwyn::FixOutcome run_fix(const zelwyn::Fix& fix) override;
    void fix_waiting(const zelwyn::FixView& view) override;
    void help_logged(const zelwyn::HelpEntry& entry) override;
    std::optional<std::string> rollback_target() override { return std::nullopt; }

    std::vector<zelwyn::Fix> runs();
    std::vector<std::string> told();
    std::size_t logged();

private:
    std::mutex mutex_;
    std::vector<zelwyn::Fix> runs_;
    std::vector<std::string> told_;
    std::size_t logged_ = 0;
    zelwyn::Heartbeat facts_;
};

// A clock in Unix seconds that the test sets.
struct TestClock {
    std::atomic<std::int64_t> now{1'780'000'000};
};

std::string sha256_hex(const std::string& bytes);

// An installer's bytes and its minisign signature file, made by Debian's minisign with the
// test update key.
struct Signed {
    std::string body;
    std::string signature;  // base64 of the .minisig file
};
Signed sign_with_minisign(const std::filesystem::path& dir, const std::string& body, bool legacy = false);
std::string installer_bytes(std::size_t n);
// The test update key: base64 of its minisign public-key file.
std::string update_key();
// An update offer's instruction data for the signed file at `url`.
nlohmann::json offer_data(const Signed& file, const std::string& version, const std::string& url);

// What the launcher stand-in was handed: the bytes of each file it would have started.
struct Launches {
    std::mutex mutex;
    std::vector<std::string> contents;
    std::optional<std::string> refusal;
};
// An updater's setup with the test key, waits of 10 ms and the launcher stand-in.
zelwyn::UpdaterSetup test_updater_setup(const std::string& running, const std::filesystem::path& data_dir,
                                        std::shared_ptr<Launches> launches);

}  // namespace tapfold::test
