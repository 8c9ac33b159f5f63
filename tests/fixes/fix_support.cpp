/*
 * Makes the signed inputs the fix and update tests feed in, and records what comes back. Tokens
 * are built as JSON, signed with the test seed and packed into three dotted parts; installers are
 * signed by running the real minisign. The recording outbox and host lock a mutex around their
 * lists and return copies, so a test can read them while agent threads still write.
 */
#include "fixes/fix_support.hpp"

#include <sodium.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tapfold::test {
namespace {

// Gives the first line only, and an empty string when the file can't be opened.
std::string read_key_file(const std::string& name) {
    std::ifstream in(std::string(TAPFOLD_TEST_KEYS_DIR) + "/" + name);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string base64_text(const std::string& bytes, bool url_safe) {
    const int variant = url_safe ? sodium_base64_VARIANT_URLSAFE_NO_PADDING : sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variant);
    // The encoded length counts the closing NUL, so the text is cut back to its real end: 3 bytes
    // need a buffer of 5 and leave 4 characters.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string b64url(const std::string& bytes) { return base64_text(bytes, true); }

std::string fix_public_key() { return read_key_file("fix-test.pub"); }

// The signature covers the prefix and the raw payload bytes, not their base64 text. A checker has
// to decode the payload before it can verify it.
std::string sign_token(const std::string& payload) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium can't be used here");
    const auto seed_hex = read_key_file("fix-test.seed");
    unsigned char seed[32], pk[32], sk[64];
    // 64 hex digits become the 32-byte seed, from which the same key pair comes each time.
    sodium_hex2bin(seed, sizeof seed, seed_hex.data(), seed_hex.size(), nullptr, nullptr, nullptr);
    crypto_sign_seed_keypair(pk, sk, seed);
    const std::string message = "ZFX1." + payload;
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return "ZFX1." + b64url(payload) + "." + b64url(std::string(reinterpret_cast<const char*>(sig), sizeof sig));
}

std::string make_token(const std::string& id, const std::string& kind, std::int64_t issued, nlohmann::json params,
                       const std::string& install) {
    const nlohmann::json payload{{"v", 1}, {"id", id}, {"install", install}, {"kind", kind}, {"issued", issued}, {"params", params}};
    return sign_token(payload.dump());
}

zelwyn::Outcome<void> RecordingOutbox::push(std::string_view kind, std::string_view data, std::string_view at) {
    // The data has to be valid JSON; anything else throws here.
    Item item{std::string(kind), nlohmann::json::parse(data), std::string(at)};
    // Called before the lock is taken, so a test that holds a push up can still call items() or
    // count(), and won't see the item yet.
    if (before_push) before_push(item);
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    return {};
}

zelwyn::Outcome<std::int64_t> RecordingOutbox::count() {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(items_.size());
}

std::vector<Item> RecordingOutbox::items() {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<Item> RecordingOutbox::of(const std::string& kind) {
    std::vector<Item> out;
    // items() takes the lock and returns a copy, so this must not lock as well: the mutex isn't
    // recursive.
    for (auto& i : items())
        if (i.kind == kind) out.push_back(i);
    return out;
}

zelwyn::Heartbeat RecordingHost::checkin_facts() {
    std::lock_guard lock(mutex_);
    return facts_;
}

void RecordingHost::set_disk(std::optional<std::uint64_t> free_bytes, std::optional<std::uint64_t> db_bytes) {
    std::lock_guard lock(mutex_);
    facts_.disk_free_bytes = free_bytes;
    facts_.db_bytes = db_bytes;
}

// Notes the fix and gives back the preset outcome without doing any work. A test that wants
// another result sets outcome before the fix runs.
zelwyn::FixOutcome RecordingHost::run_fix(const zelwyn::Fix& fix) {
    std::lock_guard lock(mutex_);
    runs_.push_back(fix);
    return outcome;
}

void RecordingHost::fix_waiting(const zelwyn::FixView& view) {
    std::lock_guard lock(mutex_);
    told_.push_back(view.fix_id);
}

void RecordingHost::help_logged(const zelwyn::HelpEntry&) {
    std::lock_guard lock(mutex_);
    ++logged_;
}

std::vector<zelwyn::Fix> RecordingHost::runs() {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::vector<std::string> RecordingHost::told() {
    std::lock_guard lock(mutex_);
    return told_;
}

std::size_t RecordingHost::logged() {
    std::lock_guard lock(mutex_);
    return logged_;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char d[32];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string out;
    // High half first: 0x3f gives "3" and then "f".
    for (auto b : d) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
}

Signed sign_with_minisign(const std::filesystem::path& dir, const std::string& body, bool legacy) {
    const auto file = dir / "installer.bin";
    // The stream is a temporary that closes at the end of this statement, so the whole file is
    // written before minisign reads it.
    std::ofstream(file, std::ios::binary) << body;
    const auto sig = dir / "installer.bin.minisig";
    const std::string cmd = std::string("minisign -S -q") + (legacy ? " -l" : "") + " -s " + TAPFOLD_TEST_KEYS_DIR +
                            "/update-test.key -m " + file.string() + " -x " + sig.string() + " >/dev/null 2>&1";
    // minisign's own output is thrown away, so any failure, a missing program included, ends up as
    // this one error.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign didn't sign: is it installed?");
    return {body, base64_text(read_file(sig), false)};
}

std::string installer_bytes(std::size_t n) {
    std::string body(n, '\0');
    // The same size gives the same bytes each run. The i / 7 term keeps the pattern from repeating
    // every 256 bytes: byte 0 is 0, byte 256 is 36.
    for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return body;
}

std::string update_key() { return read_key_file("update-test.pub.base64"); }

// The hash and size come from the body itself, so the offer holds only if the URL serves these
// same bytes.
nlohmann::json offer_data(const Signed& file, const std::string& version, const std::string& url) {
    return {{"version", version}, {"url", url}, {"sha256", sha256_hex(file.body)},
            {"size", file.body.size()}, {"signature", file.signature}, {"notes", "Faster reports"}};
}

zelwyn::UpdaterSetup test_updater_setup(const std::string& running, const std::filesystem::path& data_dir,
                                        std::shared_ptr<Launches> launches) {
    zelwyn::UpdaterSetup s;
    s.key = update_key();
    s.product = "tapfold";
    s.running = running;
    s.data_dir = data_dir;
    // Four short waits, so a test that goes through all the retries still ends quickly.
    s.retry_delays = {std::chrono::milliseconds(10), std::chrono::milliseconds(10), std::chrono::milliseconds(10),
                      std::chrono::milliseconds(10)};
    s.idle_wait = std::chrono::milliseconds(50);
    // Reads the installer through the open descriptor and ignores the path, so what is recorded is
    // the file the updater really holds open. pread uses its own offset, so it doesn't matter
    // where the descriptor stands, and it isn't moved.
    s.launch = [launches](int fd, const std::filesystem::path&) -> zelwyn::Outcome<void> {
        std::lock_guard lock(launches->mutex);
        std::string bytes;
        char buf[65536];
        for (off_t at = 0;;) {
            const auto n = ::pread(fd, buf, sizeof buf, at);
            if (n <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        // Noted before the refusal is looked at, so a refused launch counts in contents too.
        launches->contents.push_back(bytes);
        if (launches->refusal) return std::unexpected(*launches->refusal);
        return {};
    };
    return s;
}

}  // namespace tapfold::test
