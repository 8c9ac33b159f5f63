// The updater against a file server on 127.0.0.1: offers, a download resumed after a dropped
// connection, the proof by size, SHA-256 and a signature made by minisign itself, the install
// with its marker and launcher, and the report at the next start.
#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "error.hpp"
#include "fixes/file_server.hpp"
#include "fixes/fix_support.hpp"
#include "support/raw_connection.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "update_room.hpp"
#include "updater.hpp"

namespace tapfold::test {
namespace {

using PlainJson = nlohmann::json;
namespace fs = std::filesystem;

struct Bench {
    TempDir data;
    TempDir work;
    FileServer server;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
    std::shared_ptr<Launches> launches = std::make_shared<Launches>();
    zelwyn::InstallerLauncher launch;  // in place of the recording stand-in, when set

    zelwyn::UpdaterSetup setup(const std::string& running) {
        auto s = test_updater_setup(running, data.path(), launches);
        s.host = host;
        s.outbox = outbox;
        if (launch) s.launch = launch;
        return s;
    }

    PlainJson offer(const Signed& file, const std::string& version, const std::string& path) {
        return offer_data(file, version, server.url(path));
    }

    std::vector<PlainJson> results() {
        std::vector<PlainJson> out;
        for (const auto& i : outbox->of("update_result")) out.push_back(i.data);
        return out;
    }
};

bool stage_is(zelwyn::Updater& u, zelwyn::UpdateStatus::Stage stage) { return u.update_status().stage == stage; }

// Ready, with its "downloaded" report queued: the report follows the status by a moment.
bool downloaded(Bench& t, zelwyn::Updater& u) {
    const auto results = t.results();
    return stage_is(u, zelwyn::UpdateStatus::Stage::ready) && !results.empty() && results.back()["stage"] == "downloaded";
}

// An updater on 0.5.0 whose 0.6.0, served at `path`, has downloaded and passed its checks.
std::shared_ptr<zelwyn::Updater> ready_updater(Bench& t, const Signed& file, const std::string& path) {
    t.server.put(path, {file.body});
    auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
    EXPECT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.0", path)));
    EXPECT_TRUE(eventually([&] { return downloaded(t, *updater); }));
    return updater;
}

TEST(Updater, DownloadResumesAfterADroppedConnectionThenInstallsAndReportsAtTheNextStart) {
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(300'000));
    t.server.put("/tapfold.exe", {file.body, 200, true, 100'000});
    auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
    auto taken = updater->handle_update_offer("update.available", t.offer(file, "0.6.0", "/tapfold.exe"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->kind, zelwyn::OfferOutcome::Kind::taken);
    ASSERT_TRUE(eventually([&] { return downloaded(t, *updater); })) << updater->update_status().waiting.value_or("");
    EXPECT_EQ(t.server.ranges("/tapfold.exe"), (std::vector<std::string>{"", "bytes=100000-"}));
    EXPECT_EQ(t.results(), (std::vector<PlainJson>{{{"stage", "offered"}, {"version", "0.6.0"}},
                                              {{"stage", "downloaded"}, {"version", "0.6.0"}}}));
    const auto status = updater->update_status();
    EXPECT_EQ(status.notes, "Faster reports");
    EXPECT_FALSE(status.rollback);
    EXPECT_EQ(read_file(updater->installer_path("0.6.0")), file.body);
    EXPECT_FALSE(fs::exists(updater->folder() / "tapfold-0.6.0-setup.exe.part"));

    const auto ready = updater->take_ready_update();
    ASSERT_TRUE(ready) << ready.error();
    ASSERT_TRUE(updater->install_waiting_update(*ready));
    ASSERT_EQ(t.launches->contents.size(), 1u);
    EXPECT_EQ(t.launches->contents[0], file.body);
    EXPECT_EQ(PlainJson::parse(read_file(updater->folder() / "installing.json")), (PlainJson{{"from", "0.5.0"}, {"to", "0.6.0"}}));
    updater->stop();
    updater.reset();

    // The next start runs 0.6.0: the install is reported, the marker and the offer go.
    auto next = zelwyn::Updater::start(t.setup("0.6.0"));
    EXPECT_EQ(t.results().back(), (PlainJson{{"stage", "installed"}, {"version", "0.6.0"}, {"from", "0.5.0"}}));
    EXPECT_FALSE(fs::exists(next->folder() / "installing.json"));
    EXPECT_FALSE(fs::exists(next->folder() / "update.json"));
    EXPECT_FALSE(fs::exists(next->installer_path("0.6.0")));
    EXPECT_EQ(next->update_status().stage, zelwyn::UpdateStatus::Stage::none);
}

TEST(Updater, TheOfferIsReportedBeforeItsDownloadStarts) {
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(20'000));
    t.server.put("/tapfold.exe", {file.body});
    // The "offered" report is slow to keep (a busy PC): the download must wait for it, or the
    // relay would hear "downloaded" first.
    t.outbox->before_push = [&](const Item& item) {
        if (item.data.value("stage", "") == "offered")
            (void)eventually([&] { return !t.results().empty(); }, std::chrono::seconds(2));
    };
    auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
    ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.0", "/tapfold.exe")));
    ASSERT_TRUE(eventually([&] { return downloaded(t, *updater); }));
    EXPECT_EQ(t.results(), (std::vector<PlainJson>{{{"stage", "offered"}, {"version", "0.6.0"}},
                                              {{"stage", "downloaded"}, {"version", "0.6.0"}}}));
}

TEST(Updater, AnInstallThatDidntFinishIsReportedAndTheOfferStays) {
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(5'000));
    {
        auto updater = ready_updater(t, file, "/a.exe");
        ASSERT_TRUE(updater->take_ready_update());
        ASSERT_TRUE(updater->install_waiting_version("0.6.0"));
    }
    const std::string reason = "the installer didn't finish: still on 0.5.0 (was the Windows prompt answered No?)";
    auto again = zelwyn::Updater::start(t.setup("0.5.0"));
    EXPECT_EQ(t.results().back(), (PlainJson{{"stage", "failed"}, {"version", "0.6.0"}, {"reason", reason}}));
    EXPECT_EQ(again->update_status().stage, zelwyn::UpdateStatus::Stage::ready);
    // The owner who asked for it is told too, beside the offer, until the offer goes.
    EXPECT_EQ(again->update_status().last_try, reason);
    again.reset();
    EXPECT_EQ(zelwyn::Updater::start(t.setup("0.5.0"))->update_status().last_try, reason);
}

TEST(Updater, AChangedByteIsRefusedBeforeAnythingStarts) {
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(5'000));
    auto updater = ready_updater(t, file, "/a.exe");
    const auto flip = [&] {
        std::fstream f(updater->installer_path("0.6.0"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('\x7f');
    };
    const std::string refused =
        "the update file failed its check (the file's sha256 doesn't match); it will be downloaded again if the hub offers it again";

    // Changed after the take: the install's own check, on the file it would start, refuses it.
    const auto ready = updater->take_ready_update();
    ASSERT_TRUE(ready);
    flip();
    EXPECT_EQ(updater->install_waiting_update(*ready).error(), refused);
    EXPECT_TRUE(t.launches->contents.empty());
    EXPECT_FALSE(fs::exists(updater->folder() / "installing.json"));
    EXPECT_FALSE(fs::exists(updater->installer_path("0.6.0")));
    const auto status = updater->update_status();
    EXPECT_EQ(status.stage, zelwyn::UpdateStatus::Stage::failed);
    EXPECT_EQ(status.reason, "the file's sha256 doesn't match");
    EXPECT_EQ(t.results().back(), (PlainJson{{"stage", "failed"}, {"version", "0.6.0"}, {"reason", "the file's sha256 doesn't match"}}));

    // Offered again and changed while it waits: the take refuses it.
    t.server.put("/b.exe", {file.body});
    ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.0", "/b.exe")));
    ASSERT_TRUE(eventually([&] { return stage_is(*updater, zelwyn::UpdateStatus::Stage::ready); }));
    flip();
    EXPECT_EQ(updater->take_ready_update().error(), refused);
}

// A server that ignores the range answers with the whole file: the partial file starts again as
// soon as that answer's headers are in, even when the answer dies before its first byte.
TEST(Updater, AWholeFileAnswerToARangeStartsThePartialFileAgain) {
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(6'000));
    auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
    auto part = updater->installer_path("0.6.0");
    part += ".part";
    fs::create_directories(part.parent_path());
    { std::ofstream(part, std::ios::binary) << std::string(2'000, 'x'); }  // left by an earlier run
    t.server.put("/whole.exe", {file.body, 200, false, 0});
    ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.0", "/whole.exe")));
    ASSERT_TRUE(eventually([&] { return stage_is(*updater, zelwyn::UpdateStatus::Stage::ready); }));
    EXPECT_EQ(t.server.ranges("/whole.exe"), (std::vector<std::string>{"bytes=2000-", ""}));
    EXPECT_EQ(read_file(updater->installer_path("0.6.0")), file.body);
}

// A system proxy must not carry a download from this PC's own address to another machine.
TEST(Updater, ADownloadFromThisPcBypassesTheSystemProxy) {
    struct ProxySet {
        ProxySet() { ::setenv("http_proxy", "http://127.0.0.1:9", 1); }  // nothing listens there
        ~ProxySet() { ::unsetenv("http_proxy"); }
    } proxy;
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(1'000));
    auto updater = ready_updater(t, file, "/proxied.exe");
    EXPECT_EQ(read_file(updater->installer_path("0.6.0")), file.body);
}

TEST(Updater, DownloadsThatFailForGoodSayWhy) {
    Bench t;
    const auto good = sign_with_minisign(t.work.path(), installer_bytes(4'000));
    const auto legacy = sign_with_minisign(t.work.path(), installer_bytes(4'000), true);
    Signed wrong_sig = good;
    wrong_sig.signature = sign_with_minisign(t.work.path(), installer_bytes(4'001)).signature;
    t.server.put("/legacy.exe", {legacy.body});
    t.server.put("/gone.exe", {"", 404});
    t.server.put("/forbidden.exe", {"", 403});
    t.server.put("/good.exe", {good.body});
    struct Case {
        std::string version, path;
        Signed file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"0.6.1", "/legacy.exe", legacy, "the signature is in a form this app doesn't accept"},
        {"0.6.2", "/gone.exe", good, "the update file isn't on the server (404)"},
        {"0.6.3", "/forbidden.exe", good, "the update server refused the download (403)"},
        {"0.6.4", "/good.exe", wrong_sig, "the signature does not match"},
    };
    auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
    for (const auto& [version, path, file, reason] : cases) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, version, path)));
        // The report to the maker follows the status by a moment.
        const PlainJson report{{"stage", "failed"}, {"version", version}, {"reason", reason}};
        ASSERT_TRUE(eventually([&] {
            const auto results = t.results();
            return stage_is(*updater, zelwyn::UpdateStatus::Stage::failed) && !results.empty() && results.back() == report;
        })) << PlainJson(t.results()).dump();
        const auto status = updater->update_status();
        EXPECT_EQ(status.version, version);
        EXPECT_EQ(status.reason, reason);
        EXPECT_FALSE(fs::exists(updater->installer_path(version)));
    }
}

TEST(Updater, ADownloadThatCantGoOnWaitsAndSaysWhy) {
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(4'000));
    auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
    const auto waiting_text = [&] { return updater->update_status().waiting.value_or(""); };

    // The link switched off: nothing is asked of the server until it is on again.
    t.host->link_on = false;
    t.server.put("/a.exe", {file.body});
    ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.0", "/a.exe")));
    ASSERT_TRUE(eventually([&] { return waiting_text() == "Connect to Zelwyn is switched off"; }));
    EXPECT_TRUE(t.server.ranges("/a.exe").empty());
    t.host->link_on = true;
    updater->wake();
    ASSERT_TRUE(eventually([&] { return stage_is(*updater, zelwyn::UpdateStatus::Stage::ready); }));

    // A busy server is tried again, and the download goes on once it answers.
    t.server.put("/b.exe", {"", 503});
    ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.1", "/b.exe")));
    // The reason stands between tries; the next try clears it as it starts.
    ASSERT_TRUE(eventually([&] {
        return updater->job().failures >= 2 && waiting_text() == "the update server answered 503: trying again soon";
    })) << waiting_text();
    t.server.put("/b.exe", {file.body});
    ASSERT_TRUE(eventually([&] { return stage_is(*updater, zelwyn::UpdateStatus::Stage::ready); }));

    // A redirect is followed only to https: plain http, even to this PC, is not.
    t.server.put("/moved.exe", {"", 302, true, std::nullopt, t.server.url("/plain.exe")});
    t.server.put("/plain.exe", {file.body});
    ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.2", "/moved.exe")));
    ASSERT_TRUE(eventually([&] { return waiting_text().starts_with("can't reach the update server: "); })) << waiting_text();
    EXPECT_TRUE(t.server.ranges("/plain.exe").empty());
    EXPECT_EQ(updater->update_status().stage, zelwyn::UpdateStatus::Stage::downloading);
}

// The disk beside the download holds the venue's database and backups: an installer that
// doesn't fit with room kept for them is never fetched, and the status says why.
TEST(Updater, AnOfferBeyondTheFreeDiskIsNotDownloaded) {
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(300'000));
    t.server.put("/a.exe", {file.body});
    t.server.put("/huge.exe", {installer_bytes(2'000'000)});
    auto huge = t.offer(file, "0.6.0", "/huge.exe");
    huge["size"] = 1'000'000'000'000'000ULL;
    const std::uint64_t db = 100'000'000;
    const std::uint64_t kept = 1'000'000'000 + 4 * db;  // the floor and four copies of the database
    struct Case {
        std::string what;
        std::optional<std::uint64_t> free, db;
        PlainJson offer;
        std::string path, reason;
    };
    const std::vector<Case> cases = {
        // The offer's size far above what this PC's disk has.
        {"the disk itself", std::nullopt, std::nullopt, huge, "/huge.exe", "not enough free disk for the update (needs 1000001.0 GB)"},
        // Room for the file, but not with the database's room kept beside it.
        {"the application's figures", kept + 100'000, db, t.offer(file, "0.6.0", "/a.exe"), "/a.exe",
         "not enough free disk for the update (needs 1.5 GB)"},
    };
    auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        t.host->set_disk(c.free, c.db);
        const auto refused = updater->handle_update_offer("update.available", c.offer);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.reason);
        const auto status = updater->update_status();
        EXPECT_EQ(status.stage, zelwyn::UpdateStatus::Stage::failed);
        EXPECT_EQ(status.reason, c.reason);
        EXPECT_EQ(t.results().back(), (PlainJson{{"stage", "failed"}, {"version", "0.6.0"}, {"reason", c.reason}}));
        EXPECT_TRUE(t.server.ranges(c.path).empty());
        EXPECT_TRUE(fs::is_empty(updater->folder()));
    }

    // Room made since: the same offer at a later check-in is taken and downloads.
    t.host->set_disk(10'000'000'000ULL, db);
    ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.0", "/a.exe")));
    ASSERT_TRUE(eventually([&] { return downloaded(t, *updater); })) << updater->update_status().waiting.value_or("");
    EXPECT_EQ(read_file(updater->installer_path("0.6.0")), file.body);
}

// The disk can fill between the offer and its download, or between two tries of it: each try
// first asks whether the rest of the file still fits, and waits while it doesn't.
TEST(Updater, ADownloadWaitsForRoomOnTheDisk) {
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(300'000));
    t.server.put("/a.exe", {file.body});
    auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
    t.host->link_on = false;
    ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.0", "/a.exe")));
    t.host->set_disk(1'000'000'000, std::nullopt);
    t.host->link_on = true;
    updater->wake();
    const auto waiting_text = [&] { return updater->update_status().waiting.value_or(""); };
    ASSERT_TRUE(eventually([&] {
        return updater->job().failures >= 2 && waiting_text() == "not enough free disk for the update (needs 1.1 GB): trying again soon";
    })) << waiting_text();
    EXPECT_TRUE(t.server.ranges("/a.exe").empty());
    EXPECT_EQ(updater->update_status().stage, zelwyn::UpdateStatus::Stage::downloading);

    t.host->set_disk(2'000'000'000, std::nullopt);
    ASSERT_TRUE(eventually([&] { return downloaded(t, *updater); })) << waiting_text();
}

// The disk fills while the download is on its way (it had room when the try began): the owner
// is told the disk is full in the application's own words, and the download waits.
TEST(Updater, ADownloadTheDiskHasNoRoomForSaysTheDiskIsFull) {
    EXPECT_EQ(zelwyn::kDiskFullWords, kDiskFullText);
    Bench t;
    const auto file = sign_with_minisign(t.work.path(), installer_bytes(3'000'000));
    t.server.put("/a.exe", {file.body});
    t.host->set_disk(10'000'000'000ULL, std::nullopt);
    const bool ran = run_on_small_disk(t.data.path(), "1m", [&] {
        auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
        ASSERT_TRUE(updater->handle_update_offer("update.available", t.offer(file, "0.6.0", "/a.exe")));
        const auto waiting_text = [&] { return updater->update_status().waiting.value_or(""); };
        ASSERT_TRUE(eventually([&] { return waiting_text() == kDiskFullText; })) << waiting_text();
        EXPECT_EQ(updater->update_status().stage, zelwyn::UpdateStatus::Stage::downloading);
        updater->stop();
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow mount namespaces";
}

// Another program of this account rewrites the download in place after its check, and tries the
// open installer too: what starts is the copy that was checked, and it gets none of this
// program's descriptors.
TEST(Updater, TheInstallerThatStartsIsTheCheckedCopyAndHoldsNothingOfTheProgram) {
    Bench t;
    const auto ran = t.work.path() / "ran.txt";
    const auto script = [&](const std::string& word) {
        return "#!/bin/sh\n{ printf '%s\\n' \"$@\" " + word + "; ls -l /proc/$$/fd; } > '" + ran.string() + ".tmp'\nmv '" +
               ran.string() + ".tmp' '" + ran.string() + "'\n";
    };
    const auto checked = script("checked");
    const auto rewritten = script("changed");
    ASSERT_EQ(checked.size(), rewritten.size());
    // A descriptor of the program's own that nothing marks close-on-exec.
    const auto marker = t.work.path() / "program-file";
    const int own = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(own, 0);
    t.launch = [&](int fd, const fs::path& installer) {
        std::fstream(installer, std::ios::in | std::ios::out | std::ios::binary) << rewritten;
        const int again = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY);
        if (again >= 0) {
            (void)!::pwrite(again, rewritten.data(), rewritten.size(), 0);
            ::close(again);
        }
        return zelwyn::launch_installer(fd, installer);
    };
    auto updater = ready_updater(t, sign_with_minisign(t.work.path(), checked), "/setup.exe");
    const auto ready = updater->take_ready_update();
    ASSERT_TRUE(ready) << ready.error();
    const auto started = updater->install_waiting_update(*ready);
    ::close(own);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([&] { return fs::exists(ran); }, std::chrono::minutes(2)));

    std::istringstream lines(read_file(ran));
    std::string line;
    std::vector<std::string> said;
    for (int i = 0; i < 4 && std::getline(lines, line); ++i) said.push_back(line);
    EXPECT_EQ(said, (std::vector<std::string>{"/P", "/UPDATE", "/R", "checked"}));
    // The standard streams lead nowhere; past them only the installer itself and the file the
    // script writes are open.
    std::map<int, std::string> held;
    while (std::getline(lines, line)) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const auto name = line.rfind(' ', arrow - 1);
        held[std::stoi(line.substr(name + 1, arrow - name - 1))] = line.substr(arrow + 4);
    }
    EXPECT_EQ(held[0], "/dev/null");
    EXPECT_EQ(held[2], "/dev/null");
    for (const auto& [fd, target] : held) {
        SCOPED_TRACE(fd);
        EXPECT_TRUE(target == "/dev/null" || target.starts_with("/memfd:") || target == ran.string() + ".tmp") << target;
    }
}

TEST(Updater, OffersAreCheckedAndJudged) {
    Bench t;
    auto updater = zelwyn::Updater::start(t.setup("0.5.0"));
    const PlainJson base{{"version", "0.7.0"}, {"url", "https://127.0.0.1:1/x"}, {"sha256", std::string(64, 'A')},
                    {"size", 10}, {"signature", "c2ln"}};
    const auto with = [&](const char* key, PlainJson v) {
        PlainJson j = base;
        j[key] = v;
        return j;
    };
    struct Case {
        std::string kind;
        PlainJson data;
        std::string want;  // error text, "taken", "withdrawn" or "ignored: {reason}"
    };
    const std::vector<Case> cases = {
        {"update.available", with("version", "1.2.3.4.5"), "the offer has no proper version"},
        {"update.available", with("url", "http://127.0.0.2/x"), "the offer's download address isn't https"},
        {"update.available", with("url", "http://localhostile/x"), "the offer's download address isn't https"},
        {"update.available", with("sha256", std::string(63, 'a')), "the offer has no proper sha256"},
        {"update.available", with("signature", " "), "the offer has no signature, so it can't be checked"},
        {"update.available", with("size", 1.5), "the offer has no size"},
        {"notice.show", base, "notice.show isn't an update"},
        {"update.available", base, "taken"},
        {"update.available", with("version", "0.6.0"), "ignored: 0.7.0 is already on its way"},
        {"update.available", base, "ignored: 0.7.0 is already on its way"},
        {"update.available", with("version", "0.5.0"), "ignored: 0.5.0 isn't newer than 0.5.0"},
        {"update.rollback", with("version", "0.6.0"), "ignored: a rollback to 0.6.0, which is newer than 0.5.0"},
        {"update.rollback", with("version", "0.4.2"), "taken"},
        {"update.rollback", with("version", "0.5.0"), "withdrawn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.dump());
        const auto got = updater->handle_update_offer(c.kind, c.data);
        std::string text;
        if (!got) text = got.error();
        else if (got->kind == zelwyn::OfferOutcome::Kind::taken) text = "taken";
        else if (got->kind == zelwyn::OfferOutcome::Kind::withdrawn) text = "withdrawn";
        else text = "ignored: " + got->text;
        EXPECT_EQ(text, c.want);
    }
    EXPECT_EQ(updater->update_status().stage, zelwyn::UpdateStatus::Stage::none);
    EXPECT_EQ(updater->take_ready_update().error(), "there is no update waiting");
    // A refused offer with a readable version is reported; one without is not.
    const auto failed = t.outbox->of("update_result");
    EXPECT_EQ(failed.at(0).data, (PlainJson{{"stage", "failed"}, {"version", "0.7.0"}, {"reason", "the offer's download address isn't https"}}));
}

}  // namespace
}  // namespace tapfold::test
