/*
 * Keeps one pending update offer and carries it from arrival, through download and check, to the
 * start of its installer. handle_update_offer puts the offer in job_, download_loop picks it up
 * once it is due, and take_ready_update and install_waiting_update prove the file. Callers and the
 * download thread share job_ under mutex_, released for host calls, installer checks and outbox
 * reports. Taking or dropping an offer raises job_.generation, so a late retry for an earlier one
 * can be told apart. update.json carries the offer over a restart; installing.json, written before
 * a launch, lets the next start() judge the install.
 */
#include "updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agent_logger.hpp"
#include "agent_text.hpp"
#include "run_threads.hpp"
#include "minisign.hpp"
#include "update_room.hpp"

namespace zelwyn {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::json;
// In characters, not bytes; clip_text adds its ellipsis on top when it cuts.
constexpr std::size_t kReasonLimit = 300;
// A new offer's next try until its "offered" report is kept.
constexpr auto kUntilReported = std::chrono::steady_clock::time_point::max();
const std::string kLog = "zelwyn_agent::updates";

// None covers a file that can't be opened as well as one that doesn't parse, so callers treat a
// damaged file like an absent one. The shape of the JSON is still theirs to check.
std::optional<Json> read_json_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto j = read_json(bytes.str());
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// Writes pretty JSON to `tmp`, then moves it over `path`.
Outcome<void> write_json_file(const fs::path& tmp, const fs::path& path, const nlohmann::ordered_json& j) {
    return replace_file(tmp, path, j.dump(2));
}

FileFacts facts_of(const Offer& o) { return {o.size, o.sha256, o.signature}; }

}  // namespace

// folder_ is built from setup_, not from the parameter, which has been moved from by then; this
// relies on setup_ being declared before folder_.
Updater::Updater(UpdaterSetup setup) : setup_(std::move(setup)), folder_(setup_.data_dir / "updates") {
    if (!setup_.now)
        setup_.now = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    // Due at once, so an offer read back from update.json resumes without waiting for a back-off.
    job_.next_try = std::chrono::steady_clock::now();
}

Updater::~Updater() { stop(); }

// With product "app" and version "1.4.0" this gives updates/app-1.4.0-setup.exe; the unfinished
// download is the same name plus ".part". remove_stray_downloads recognises installers by these
// endings, so the two must change together.
fs::path Updater::installer_path(std::string_view version) const {
    return folder_ / (setup_.product + "-" + std::string(version) + "-setup.exe");
}

UpdateJob Updater::job() {
    std::lock_guard lock(mutex_);
    return job_;
}

// Without a host there is no switch to consult, and the link counts as on.
bool Updater::link_on() { return !setup_.host || setup_.host->enabled(); }

std::optional<std::string> Updater::no_room_for(std::uint64_t to_write) {
    Heartbeat facts;
    if (setup_.host) facts = setup_.host->checkin_facts();
    // The host's own figure wins; the disk is measured here when there is no host or it gave none.
    const auto free = facts.disk_free_bytes ? facts.disk_free_bytes : free_disk_bytes(folder_);
    // A disk that can't tell is not refused: the offer's size still bounds the download.
    if (!free) return std::nullopt;
    // For a 2 GB database, room_to_keep asks for 1 + 4 x 2 = 9 GB, so a 0.25 GB installer needs
    // 9.25 GB free and the refusal names 9.3 GB.
    return lacks_room(to_write, *free, room_to_keep(facts.db_bytes));
}

// The order matters: the last install is judged first, so that its fresh failure wins over the one
// saved in update.json; then the state is written back and stray files go; the thread starts last,
// when job_ is complete. If the thread can't start, the updater is still returned and answers
// calls, but downloads nothing.
std::shared_ptr<Updater> Updater::start(UpdaterSetup setup) {
    auto updater = std::shared_ptr<Updater>(new Updater(std::move(setup)));
    std::error_code ec;
    fs::create_directories(updater->folder_, ec);
    updater->report_last_install();
    updater->read_saved_offer();
    std::optional<std::string> keep;
    {
        std::lock_guard lock(updater->mutex_);
        // Writes back what the two reads settled on: a new install failure is kept, and an offer
        // that no longer applies loses its update.json.
        updater->save_update_state();
        if (updater->job_.pending) keep = updater->job_.pending->version;
    }
    updater->remove_stray_downloads(keep);
    std::lock_guard lock(updater->thread_mutex_);
    try {
        // The thread holds no reference: the last owner's stop() ends and joins it.
        auto* raw = updater.get();
        updater->thread_ = std::thread([raw] {
            prepare_agent_thread("zelwyn-updates");
            raw->download_loop();
        });
    } catch (const std::system_error& e) {
        agent_logger(kLog)->warn("zelwyn agent: the update thread didn't start: {}", e.what());
    }
    return updater;
}

// stopping_ is set under mutex_ so that the loop can't miss it between testing its condition and
// going to sleep. mutex_ is released before the join, because the loop needs it to see the flag
// and return. Calling it again is harmless: a joined thread is no longer joinable.
void Updater::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    std::lock_guard lock(thread_mutex_);
    // A thread that joins itself would deadlock, so a call from the update thread leaves the join
    // out.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Makes a waiting retry due at once, whatever is left of its back-off; an offer not yet reported
// as "offered" stays held back.
void Updater::wake() {
    {
        std::lock_guard lock(mutex_);
        job_.wake = true;
    }
    cv_.notify_all();
}

// installing.json exists if an installer was launched and its outcome not yet reported. The
// running version decides: equal to "to" means installed, anything else means failed. A marker
// without both versions reports nothing.
void Updater::report_last_install() {
    const auto marker = folder_ / "installing.json";
    const auto j = read_json_file(marker);
    if (!j || !j->is_object() || !j->contains("from") || !(*j)["from"].is_string() || !j->contains("to") || !(*j)["to"].is_string())
        return;
    const auto from = (*j)["from"].get<std::string>();
    const auto to = (*j)["to"].get<std::string>();
    if (compare_versions(setup_.running, to) == VersionOrder::equal) {
        push_update_result("installed", to, Json{{"from", from}});
    } else {
        const auto reason = "the installer didn't finish: still on " + setup_.running + " (was the Windows prompt answered No?)";
        push_update_result("failed", to, Json{{"reason", reason}});
        // The owner, who asked for the install, reads it beside the offer to try again.
        std::lock_guard lock(mutex_);
        job_.install_failed = std::make_pair(to, reason);
    }
    // Removed after the report is pushed: a crash in between repeats the report at the next start
    // instead of losing it.
    std::error_code ec;
    fs::remove(marker, ec);
}

// Fills job_ from update.json, or leaves it without an offer when the file is absent, malformed or
// out of date.
void Updater::read_saved_offer() {
    const auto saved = read_json_file(folder_ / "update.json");
    if (!saved || !saved->is_object() || !saved->contains("ready") || !(*saved)["ready"].is_boolean()) return;
    const auto offer = offer_from_json(saved->contains("offer") ? (*saved)["offer"] : Json());
    if (!offer) return;
    const auto order = compare_versions(offer->version, setup_.running);
    // An offer must still lead away from the running version: upwards, or downwards for a
    // rollback. After a successful install the two are equal, so the offer is dropped here and
    // start() clears its files.
    const bool keep = offer->rollback ? order == VersionOrder::less : order == VersionOrder::greater;
    if (!keep) return;
    std::lock_guard lock(mutex_);
    job_.pending = offer;
    const auto done = installer_path(offer->version);
    auto part = done;
    part += ".part";
    std::error_code ec;
    // The saved flag isn't enough: if the installer has gone from the folder, the offer goes back
    // to downloading.
    job_.ready = (*saved)["ready"].get<bool>() && fs::exists(done, ec);
    const auto length = fs::file_size(job_.ready ? done : part, ec);
    // file_size sets ec anew; with no partial file yet, the count starts at 0.
    job_.downloaded = ec ? 0 : length;
    // A failure that report_last_install has just found is newer than the saved one and stays.
    if (!job_.install_failed && saved->contains("install_failed") && (*saved)["install_failed"].is_string())
        job_.install_failed = std::make_pair(offer->version, (*saved)["install_failed"].get<std::string>());
}

void Updater::save_update_state() {
    const auto path = folder_ / "update.json";
    std::error_code ec;
    if (!job_.pending) {
        // Removing a file that isn't there is no error, so ec reports real failures alone.
        fs::remove(path, ec);
        if (ec) agent_logger(kLog)->warn("zelwyn agent: can't save the update state: {}", ec.message());
        return;
    }
    nlohmann::ordered_json saved;
    saved["offer"] = offer_json(*job_.pending);
    saved["ready"] = job_.ready;
    // A failure noted for another version says nothing about this offer and isn't saved with it.
    if (job_.install_failed && job_.install_failed->first == job_.pending->version)
        saved["install_failed"] = job_.install_failed->second;
    if (auto written = write_json_file(folder_ / "update.tmp", path, saved); !written)
        agent_logger(kLog)->warn("zelwyn agent: can't save the update state: {}", written.error());
}

// Deletes installers and partial downloads in the folder except those of `keep`; with none, all
// that it finds go. Other files, such as update.json, don't match the endings and stay.
void Updater::remove_stray_downloads(const std::optional<std::string>& keep) {
    std::error_code ec;
    fs::directory_iterator it(folder_, ec);
    if (ec) return;
    std::optional<std::string> spare_done, spare_part;
    if (keep) {
        spare_done = installer_path(*keep).filename().string();
        spare_part = *spare_done + ".part";
    }
    // Gathered first and deleted afterwards, so the folder doesn't change under the iterator.
    std::vector<fs::path> doomed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = it->path().filename().string();
        const bool installer = name.ends_with("-setup.exe") || (name.size() > 14 && name.ends_with("-setup.exe.part"));
        // An empty optional equals no string, so without `keep` neither comparison spares a file.
        if (!installer || name == spare_done || name == spare_part) continue;
        doomed.push_back(it->path());
    }
    for (const auto& p : doomed) fs::remove(p, ec);
}

// Queues one "update_result" item, with the members of `extra` laid over stage and version. A push
// that fails is logged and not passed on, so reporting can't stop an update.
void Updater::push_update_result(std::string_view stage, std::string_view version, const Json& extra) {
    Json data{{"stage", stage}, {"version", version}};
    if (extra.is_object())
        for (const auto& [k, v] : extra.items()) data[k] = v;
    if (!setup_.outbox) return;
    if (auto pushed = setup_.outbox->push("update_result", data.dump(), utc_text(setup_.now())); !pushed)
        agent_logger(kLog)->warn("zelwyn agent: can't keep an update_result: {}", pushed.error());
}

// Checks the offer, judges it against the running version and the pending offer, then takes,
// ignores or withdraws. Lack of room is an error just for an offer that would be taken; an ignored
// or withdrawn one is answered the same on a full disk.
Outcome<OfferOutcome> Updater::handle_update_offer(std::string_view kind, const Json& data) {
    auto checked = check_update_offer(kind, data);
    if (!checked) {
        if (data.is_object() && data.contains("version") && data["version"].is_string()) {
            const auto& raw = data["version"].get_ref<const std::string&>();
            // A version that can't be compared even with itself isn't a version, and no report is
            // sent under it.
            if (compare_versions(raw, raw) != VersionOrder::not_comparable)
                push_update_result("failed", raw, Json{{"reason", clip_text(checked.error(), kReasonLimit)}});
        }
        return std::unexpected(checked.error());
    }
    const Offer offer = std::move(*checked);
    // Measured before the lock: the Host reads the disk and the database for it.
    const auto no_room = no_room_for(offer.size);
    std::unique_lock lock(mutex_);
    const auto judged = judge_update_offer(offer, setup_.running, job_.pending);
    switch (judged.kind) {
        case Judgement::Kind::take: {
            if (no_room) {
                // Not taken, and whatever waits stays: a later offer finds the room again.
                job_.last_failure = std::make_pair(offer.version, *no_room);
                lock.unlock();
                agent_logger(kLog)->warn("zelwyn agent: update {} not taken: {}", offer.version, *no_room);
                push_update_result("failed", offer.version, Json{{"reason", *no_room}});
                return std::unexpected(*no_room);
            }
            job_.pending = offer;
            // From here on, a retry() for the offer this one replaces is ignored.
            job_.generation += 1;
            job_.ready = false;
            job_.downloaded = 0;
            job_.failures = 0;
            job_.last_error.reset();
            job_.last_failure.reset();
            // Not due until the offer is reported: the relay must hear "offered" before
            // "downloaded", and a small download can finish in no time.
            job_.next_try = kUntilReported;
            job_.wake = false;
            save_update_state();
            const auto generation = job_.generation;
            lock.unlock();
            remove_stray_downloads(offer.version);
            push_update_result("offered", offer.version, Json::object());
            lock.lock();
            // The lock was released for the report, and another offer or a withdrawal may have
            // come in meanwhile; its schedule must not be overwritten.
            if (job_.generation == generation) {
                job_.next_try = std::chrono::steady_clock::now();
                job_.wake = true;
            }
            lock.unlock();
            cv_.notify_all();
            return OfferOutcome{OfferOutcome::Kind::taken, {}};
        }
        case Judgement::Kind::ignore:
            agent_logger(kLog)->info("zelwyn agent: update offer ignored: {}", judged.reason);
            return OfferOutcome{OfferOutcome::Kind::ignored, judged.reason};
        case Judgement::Kind::withdraw:
            if (job_.pending) agent_logger(kLog)->info("zelwyn agent: dropped the pending {} (withdrawn)", job_.pending->version);
            job_.pending.reset();
            job_.generation += 1;
            job_.ready = false;
            job_.downloaded = 0;
            job_.last_failure.reset();
            save_update_state();
            lock.unlock();
            remove_stray_downloads(std::nullopt);
            return OfferOutcome{OfferOutcome::Kind::withdrawn, {}};
    }
    return OfferOutcome{};
}

// Gives a version up for good: the offer is dropped, both its files are deleted and "failed" is
// reported, so it takes a new offer to try again. retry() is for failures worth another attempt.
void Updater::fail_update(const std::string& version, const std::string& message) {
    const auto reason = clip_text(message, kReasonLimit);
    agent_logger(kLog)->warn("zelwyn agent: update {} failed: {}", version, reason);
    {
        std::lock_guard lock(mutex_);
        // A newer offer may have taken its place by now; that one is left alone.
        if (job_.pending && job_.pending->version == version) {
            job_.pending.reset();
            job_.generation += 1;
            job_.ready = false;
            job_.downloaded = 0;
        }
        job_.last_failure = std::make_pair(version, reason);
        save_update_state();
    }
    std::error_code ec;
    const auto done = installer_path(version);
    auto part = done;
    part += ".part";
    fs::remove(part, ec);
    fs::remove(done, ec);
    push_update_result("failed", version, Json{{"reason", reason}});
}

// Schedules the next attempt and keeps the reason for update_status(). A stale generation means
// the offer has changed since, and the failure no longer concerns it.
void Updater::retry(std::uint64_t generation, const std::string& message) {
    std::lock_guard lock(mutex_);
    if (job_.generation != generation) return;
    job_.failures += 1;
    // failures is at least 1 here, so the index runs from 0 to 3: by default 60 s, 300 s, 900 s,
    // then 3600 s for the fourth failure and each later one.
    const auto delay = setup_.retry_delays[std::min<std::size_t>(job_.failures, 4) - 1];
    job_.next_try = std::chrono::steady_clock::now() + delay;
    // A full disk is named in the application's words, which already say to try again.
    job_.last_error = clip_text(message == kDiskFullWords ? message : message + ": trying again soon", kReasonLimit);
}

// Sleeps until an unfinished offer is due and the link is on, then makes one attempt and looks
// again. The inner loop leaves with mutex_ held and job_.pending set, which the copy after it
// relies on.
void Updater::download_loop() {
    while (true) {
        Offer offer;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            while (true) {
                if (stopping_) return;
                // The host is asked without the lock, so a slow answer doesn't block other
                // callers; stopping_ is tested again because it may have changed meanwhile.
                lock.unlock();
                const bool on = link_on();
                lock.lock();
                if (stopping_) return;
                const auto now = std::chrono::steady_clock::now();
                // Read before wake is cleared below, or the request to try early would be lost.
                const bool due = job_.next_try != kUntilReported && (now >= job_.next_try || job_.wake);
                const bool wanted = job_.pending && !job_.ready;
                if (wanted && !on) job_.last_error = "Connect to Zelwyn is switched off";
                if (wanted && on && due) job_.last_error.reset();
                std::chrono::milliseconds wait = setup_.idle_wait;
                if (wanted && on) {
                    job_.wake = false;
                    if (due) break;
                    // With 20 s of back-off left and an idle wait of 60 s, this sleeps 20 s. While
                    // the link is off the full idle wait applies, and the switch is looked at
                    // again after it.
                    wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(job_.next_try - now));
                } else {
                    job_.wake = false;
                }
                // The cast drops fractions of a millisecond; without a minimum, the last one would
                // become a wait of 0 and a busy loop.
                wait = std::max(wait, std::chrono::milliseconds(10));
                cv_.wait_for(lock, wait, [&] { return stopping_ || job_.wake; });
            }
            // Copies, because job_ can change as soon as the lock goes, while the attempt is
            // running.
            offer = *job_.pending;
            generation = job_.generation;
        }
        download_once(offer, generation);
    }
}

// Proves the finished installer and hands it out. The offer stays pending, so a caller may take it
// again; a file that can't be opened or fails its check gives the offer up through fail_update.
Outcome<ReadyUpdate> Updater::take_ready_update() {
    Offer offer;
    {
        std::lock_guard lock(mutex_);
        if (!job_.pending) return std::unexpected(std::string("there is no update waiting"));
        if (!job_.ready) return std::unexpected(job_.pending->version + " is still downloading");
        offer = *job_.pending;
    }
    const auto path = installer_path(offer.version);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Outcome<void> checked = fd < 0 ? Outcome<void>(std::unexpected("can't read the download: " + std::string(std::strerror(errno))))
                                   : verify_open_file(fd, facts_of(offer), setup_.key);
    if (fd >= 0) ::close(fd);
    if (!checked) {
        fail_update(offer.version, checked.error());
        return std::unexpected("the update file failed its check (" + checked.error() +
                               "); it will be downloaded again if the hub offers it again");
    }
    return ReadyUpdate{offer.version, path, offer.notes, offer.rollback, offer};
}

Outcome<void> Updater::install_waiting_update(const ReadyUpdate& update) {
    // The installer that starts is a sealed copy, checked and started from its own descriptor:
    // whatever is written to the download after this copy can neither pass the check nor run.
    OwnedFd copy;
    {
        const OwnedFd source(::open(update.installer.c_str(), O_RDONLY | O_CLOEXEC));
        if (source.get() < 0)
            return std::unexpected(std::string(errno == ENOENT ? "the update file has gone missing"
                                                               : "can't read the download: " + std::string(std::strerror(errno))));
        // One byte past the size is enough for the check to see a file that grew.
        auto made = sealed_copy(source.get(), update.offer.size + 1);
        if (!made) return std::unexpected(made.error());
        copy = std::move(*made);
    }
    if (auto checked = verify_open_file(copy.get(), facts_of(update.offer), setup_.key); !checked) {
        fail_update(update.version, checked.error());
        return std::unexpected("the update file failed its check (" + checked.error() +
                               "); it will be downloaded again if the hub offers it again");
    }
    // Noted before the launch, so that the next start finds it however this run ends.
    nlohmann::ordered_json marker;
    marker["from"] = setup_.running;
    marker["to"] = update.version;
    if (auto written = write_json_file(folder_ / "installing.tmp", folder_ / "installing.json", marker); !written)
        return std::unexpected("can't note the install: " + written.error());
    if (auto started = setup_.launch(copy.get(), update.installer); !started) {
        std::error_code ec;
        // Nothing was started, so the marker must go, or the next start would report a failed
        // install.
        fs::remove(folder_ / "installing.json", ec);
        return std::unexpected(started.error());
    }
    return {};
}

Outcome<void> Updater::install_waiting_version(std::string_view version) {
    std::optional<Offer> offer;
    {
        std::lock_guard lock(mutex_);
        if (job_.pending && job_.ready && job_.pending->version == version) offer = job_.pending;
    }
    if (!offer) return std::unexpected(std::string("there is no update waiting"));
    return install_waiting_update({offer->version, installer_path(offer->version), offer->notes, offer->rollback, *offer});
}

// A pending offer takes precedence: last_failure shows up just when nothing waits, so an offer
// refused for lack of room doesn't hide the one still downloading or ready.
UpdateStatus Updater::update_status() {
    std::lock_guard lock(mutex_);
    UpdateStatus s;
    if (!job_.pending) {
        if (job_.last_failure) {
            s.stage = UpdateStatus::Stage::failed;
            s.version = job_.last_failure->first;
            s.reason = job_.last_failure->second;
        }
        return s;
    }
    const auto& o = *job_.pending;
    s.version = o.version;
    s.rollback = o.rollback;
    s.notes = o.notes;
    if (job_.ready) {
        s.stage = UpdateStatus::Stage::ready;
        s.changes_database = o.changes_database;
        if (job_.install_failed && job_.install_failed->first == o.version) s.last_try = job_.install_failed->second;
    } else {
        s.stage = UpdateStatus::Stage::downloading;
        s.done = job_.downloaded;
        s.total = o.size;
        s.waiting = job_.last_error;
    }
    return s;
}

}  // namespace zelwyn
