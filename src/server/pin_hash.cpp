#include "server/pin_hash.hpp"

#include <argon2.h>
#include <sodium.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include <spdlog/fmt/fmt.h>

namespace tapfold::server {
namespace {

constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kStaffPinLength = 4;

// Bounds for verifying strings made elsewhere: above these a stored string could make one
// sign-in allocate or compute without limit, so it counts as no match.
constexpr std::uint32_t kMaxMemoryKib = 64 * 1024;
constexpr std::uint32_t kMaxPasses = 10;
constexpr std::uint32_t kMaxLanes = 8;

struct PhcCost {
    argon2_type type;
    std::uint32_t m = 0, t = 0, p = 0;
};

std::optional<std::uint32_t> number_after(std::string_view params, std::string_view key) {
    auto pos = params.find(key);
    if (pos == std::string_view::npos) return std::nullopt;
    auto rest = params.substr(pos + key.size());
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc{}) return std::nullopt;
    return v;
}

// Reads the algorithm and cost segments of a PHC string; the library checks the rest.
std::optional<PhcCost> read_cost(std::string_view s) {
    PhcCost c{};
    if (s.starts_with("$argon2id$")) c.type = Argon2_id;
    else if (s.starts_with("$argon2i$")) c.type = Argon2_i;
    else if (s.starts_with("$argon2d$")) c.type = Argon2_d;
    else return std::nullopt;
    auto m = s.find("m=");
    if (m == std::string_view::npos) return std::nullopt;
    auto end = s.find('$', m);
    auto params = s.substr(m, end == std::string_view::npos ? std::string_view::npos : end - m);
    auto mm = number_after(params, "m="), tt = number_after(params, "t="), pp = number_after(params, "p=");
    if (!mm || !tt || !pp) return std::nullopt;
    c.m = *mm;
    c.t = *tt;
    c.p = *pp;
    return c;
}

}  // namespace

std::string hash_pin(std::string_view pin) {
    if (sodium_init() < 0) std::abort();
    unsigned char salt[kSaltBytes];
    randombytes_buf(salt, sizeof salt);
    std::vector<char> encoded(argon2_encodedlen(kPasses, kMemoryKib, kLanes, kSaltBytes, kHashBytes, Argon2_id));
    int rc = argon2id_hash_encoded(kPasses, kMemoryKib, kLanes, pin.data(), pin.size(), salt, sizeof salt, kHashBytes,
                                   encoded.data(), encoded.size());
    if (rc != ARGON2_OK) {
        // Fixed, valid parameters: this only fails when the process is out of memory.
        std::fprintf(stderr, "hash password: %s\n", argon2_error_message(rc));
        std::abort();
    }
    return std::string(encoded.data());
}

bool verify_pin(std::string_view pin, std::string_view stored) {
    auto cost = read_cost(stored);
    if (!cost || cost->m > kMaxMemoryKib || cost->t > kMaxPasses || cost->p > kMaxLanes || cost->p == 0) return false;
    std::string encoded(stored);  // the library wants a terminated string
    return argon2_verify(encoded.c_str(), pin.data(), pin.size(), cost->type) == ARGON2_OK;
}

Result<void> validate_staff_pin(std::string_view pin) {
    bool ok = pin.size() == kStaffPinLength;
    for (char c : pin) ok = ok && c >= '0' && c <= '9';
    if (!ok) return fail(Error::bad_request(fmt::format("the PIN must be {} digits", kStaffPinLength)));
    return {};
}

}  // namespace tapfold::server
