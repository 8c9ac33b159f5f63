#include "pin_hash.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <semaphore>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "test_seam.hpp"

namespace tapfold::server {
namespace {

constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kStaffPinLength = 4;
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;  // the PHC string's form

// Bounds for verifying strings made elsewhere: above these a stored string could make one
// sign-in allocate or compute without limit, so it counts as no match.
constexpr std::uint32_t kMaxMemoryKib = 64 * 1024;
constexpr std::uint32_t kMaxPasses = 10;
constexpr std::uint32_t kMaxLanes = 8;

// The parts of "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>".
struct Phc {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t m = 0, t = 0, p = 0;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> hash;
};

std::counting_semaphore<kConcurrentPinHashes> g_hash_slots{kConcurrentPinHashes};

TestSeam<void> g_test_hook;
std::atomic<std::uint32_t> g_test_memory_kib{0}, g_test_passes{0};

// Argon2's blocks come straight from the system and go straight back: blocks this size
// left to malloc stay in the heap of whichever thread hashed, and never shrink again.
// They are asked for in large pages where the system has them (a hint; without them nothing
// changes): a hash reads its blocks in an order no cache foresees, and in small pages it spent
// longer on thousands of first-touch faults and missed page-table lookups than on hashing.
int map_blocks(std::uint8_t** memory, std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        *memory = nullptr;
        return ARGON2_MEMORY_ALLOCATION_ERROR;
    }
    ::madvise(p, bytes, MADV_HUGEPAGE);
    *memory = static_cast<std::uint8_t*>(p);
    return ARGON2_OK;
}

void unmap_blocks(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

// Computes the hash of `phc`'s type, version, costs and salt into out, waiting for a free
// slot first. An ARGON2_ error code when the parameters are refused.
int compute(std::string_view pin, const Phc& phc, std::vector<std::uint8_t>& out) {
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    // Only read: the context's flags do not ask the library to wipe the password.
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(pin.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(pin.size());
    ctx.salt = const_cast<std::uint8_t*>(phc.salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(phc.salt.size());
    ctx.t_cost = phc.t;
    ctx.m_cost = phc.m;
    ctx.lanes = phc.p;
    ctx.threads = phc.p;
    ctx.version = phc.version;
    ctx.allocate_cbk = map_blocks;
    ctx.free_cbk = unmap_blocks;
    ctx.flags = ARGON2_DEFAULT_FLAGS;

    g_hash_slots.acquire();
    // Given back however this ends: a test's hook may throw.
    struct Slot {
        ~Slot() { g_hash_slots.release(); }
    } slot;
    g_test_hook.call_or([] {});
    return argon2_ctx(&ctx, phc.type);
}

std::string to_base64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), kBase64), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kBase64);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// The whole text as base64 of at least one byte; none for anything else.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() * 3 / 4 + 1);
    std::size_t len = 0;
    if (text.empty() || sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &len,
                                          nullptr, kBase64) != 0)
        return std::nullopt;
    bytes.resize(len);
    return bytes;
}

std::optional<std::uint32_t> decimal(std::string_view text) {
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Takes text off the front up to the separator, which is dropped; all of it when there is none.
std::string_view take_until(std::string_view& text, char separator) {
    auto end = text.find(separator);
    auto part = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return part;
}

// "<key><decimal>" and nothing else.
std::optional<std::uint32_t> keyed_number(std::string_view text, std::string_view key) {
    if (!text.starts_with(key)) return std::nullopt;
    return decimal(text.substr(key.size()));
}

// Reads a PHC string as the reference library writes it; the version segment is optional
// (absent means version 0x10).
std::optional<Phc> decode(std::string_view s) {
    if (!s.starts_with('$')) return std::nullopt;
    s.remove_prefix(1);
    Phc phc;
    const auto type = take_until(s, '$');
    if (type == "argon2id") phc.type = Argon2_id;
    else if (type == "argon2i") phc.type = Argon2_i;
    else if (type == "argon2d") phc.type = Argon2_d;
    else return std::nullopt;
    phc.version = ARGON2_VERSION_10;
    if (s.starts_with("v=")) {
        auto version = keyed_number(take_until(s, '$'), "v=");
        if (version != ARGON2_VERSION_10 && version != ARGON2_VERSION_13) return std::nullopt;
        phc.version = *version;
    }
    auto params = take_until(s, '$');
    auto m = keyed_number(take_until(params, ','), "m=");
    auto t = keyed_number(take_until(params, ','), "t=");
    auto p = keyed_number(params, "p=");
    auto salt = from_base64(take_until(s, '$'));
    auto hash = from_base64(s);
    if (!m || !t || !p || !salt || !hash) return std::nullopt;
    phc.m = *m;
    phc.t = *t;
    phc.p = *p;
    phc.salt = std::move(*salt);
    phc.hash = std::move(*hash);
    return phc;
}

std::string encode(const Phc& phc) {
    return fmt::format("${}$v={}$m={},t={},p={}${}${}", argon2_type2string(phc.type, 0), phc.version, phc.m, phc.t,
                       phc.p, to_base64(phc.salt), to_base64(phc.hash));
}

}  // namespace

std::string hash_pin(std::string_view pin) {
    if (sodium_init() < 0) std::abort();
    const std::uint32_t test_memory = g_test_memory_kib.load(), test_passes = g_test_passes.load();
    Phc phc{Argon2_id, ARGON2_VERSION_13, test_memory ? test_memory : kMemoryKib, test_passes ? test_passes : kPasses,
            kLanes, std::vector<std::uint8_t>(kSaltBytes), std::vector<std::uint8_t>(kHashBytes)};
    randombytes_buf(phc.salt.data(), phc.salt.size());
    if (int rc = compute(pin, phc, phc.hash); rc != ARGON2_OK) {
        // Fixed, valid parameters: this only fails when the system is out of memory.
        std::fprintf(stderr, "hash password: %s\n", argon2_error_message(rc));
        std::abort();
    }
    return encode(phc);
}

bool verify_pin(std::string_view pin, std::string_view stored) {
    auto phc = decode(stored);
    if (!phc || phc->m > kMaxMemoryKib || phc->t > kMaxPasses || phc->p > kMaxLanes || phc->p == 0) return false;
    std::vector<std::uint8_t> computed(phc->hash.size());
    if (compute(pin, *phc, computed) != ARGON2_OK) return false;
    return sodium_memcmp(computed.data(), phc->hash.data(), computed.size()) == 0;
}

Result<void> validate_staff_pin(std::string_view pin) {
    bool ok = pin.size() == kStaffPinLength;
    for (char c : pin) ok = ok && c >= '0' && c <= '9';
    if (!ok) return fail(Error::bad_request(fmt::format("the PIN must be {} digits", kStaffPinLength)));
    return {};
}

void set_pin_hash_hook_for_tests(std::function<void()> hook) { g_test_hook.set(std::move(hook)); }

void set_pin_hash_cost_for_tests(std::uint32_t memory_kib, std::uint32_t passes) {
    g_test_memory_kib.store(memory_kib);
    g_test_passes.store(passes);
}

}  // namespace tapfold::server
