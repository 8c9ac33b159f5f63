/*
 * Checks hash_pin and verify_pin against the Argon2 reference library in both directions: PHC
 * strings made by either side must be read by the other. Malformed or costly strings must come
 * back as a plain mismatch. The last test runs many hashes in parallel and compares the process's
 * memory before and after, so it depends on the peak counter being reset first.
 */
#include <gtest/gtest.h>

#include <argon2.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "pin_hash.hpp"
#include "support/pin_hash_cost.hpp"

using namespace tapfold;
using server::hash_pin;
using server::verify_pin;

namespace {

// A PHC string made by the reference library's own encoder.
std::string reference_hash(argon2_type type, std::uint32_t t, std::uint32_t m, std::uint32_t p, const std::string& pin,
                           std::size_t hash_bytes = 32) {
    // Sixteen bytes, which become 22 characters of unpadded base64 in the string.
    const std::string salt = "somesalt16bytes!";
    std::vector<char> encoded(argon2_encodedlen(t, m, p, salt.size(), hash_bytes, type));
    // EXPECT rather than ASSERT, because a fatal assertion returns void and this function returns
    // a string.
    EXPECT_EQ(argon2_hash(t, m, p, pin.data(), pin.size(), salt.data(), salt.size(), nullptr, hash_bytes,
                          encoded.data(), encoded.size(), type, ARGON2_VERSION_13),
              ARGON2_OK);
    return encoded.data();
}

TEST(PinHash, OurStringsAndTheReferenceLibrarysReadEachOther) {
    const test::RealPinHashCost real_cost;  // the string's costs are checked
    const auto a = hash_pin("0420"), b = hash_pin("0420");
    EXPECT_NE(a, b);  // a fresh salt each time
    // The prefix checked below takes 31 characters; the other 66 fit a 16-byte salt (22), a $ and
    // a 32-byte hash (43) in unpadded base64.
    EXPECT_EQ(a.size(), 97u);
    EXPECT_TRUE(a.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << a;
    for (const auto& s : {a, b}) {
        EXPECT_TRUE(verify_pin("0420", s));
        EXPECT_FALSE(verify_pin("0421", s));
        EXPECT_FALSE(verify_pin("0420 ", s));
        EXPECT_FALSE(verify_pin("\u0660\u0664\u0662\u0660", s));  // the same digits in another script
        // The reference library's verifier takes our strings.
        EXPECT_EQ(argon2_verify(s.c_str(), "0420", 4, Argon2_id), ARGON2_OK);
    }
    // Strings made elsewhere verify with their own type, version and costs.
    const std::vector<std::string> elsewhere = {
        reference_hash(Argon2_id, 3, 4096, 2, "pa55"), reference_hash(Argon2_i, 2, 1024, 1, "pa55"),
        reference_hash(Argon2_d, 1, 2048, 1, "pa55"), reference_hash(Argon2_id, 2, 1024, 1, "pa55", 16)};
    for (const auto& s : elsewhere) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(verify_pin("pa55", s));
        EXPECT_FALSE(verify_pin("pa56", s));
    }
}

TEST(PinHash, AnythingButAWholePhcStringIsNoMatch) {
    const std::string good = reference_hash(Argon2_id, 2, 1024, 1, "pa55");
    // Shows that the unchanged string matches, so a refusal below comes from the edit and not from
    // a bad starting string.
    ASSERT_TRUE(verify_pin("pa55", good));
    // For "$argon2id$v=19$m=1024,t=2,p=1$salt$hash" these offsets are 14, 29 and 52. The search
    // for the salt starts at params + 1 to step over the $ that opens the cost segment.
    const auto params = good.find("$m=");
    const auto salt = good.find('$', params + 1);
    const auto hash = good.rfind('$');
    // Most edits keep the right PIN and the original salt and hash, so only the changed part can
    // cause the refusal. The large memory cost, 1048576 KiB, is 1 GiB against the 19 MiB of our
    // own strings.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"another algorithm", "$scrypt" + good.substr(good.find("$v="))},
        {"no hash segment", good.substr(0, hash)},
        {"an empty hash", good.substr(0, hash + 1)},
        {"a segment too many", good + "$AAAA"},
        {"padding", good + "="},
        {"a character outside base64", good.substr(0, hash + 1) + "*" + good.substr(hash + 2)},
        {"costs in another order", good.substr(0, params) + "$t=2,m=1024,p=1" + good.substr(salt)},
        {"a trailing comma", good.substr(0, salt) + "," + good.substr(salt)},
        {"an unknown version", "$argon2id$v=18" + good.substr(params)},
        {"far more memory than ours", "$argon2id$v=19$m=1048576,t=2,p=1" + good.substr(salt)},
        {"no lanes", "$argon2id$v=19$m=1024,t=2,p=0" + good.substr(salt)},
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(verify_pin("pa55", stored)) << stored;
    }
}

// Resident and peak resident memory of this process, in MiB.
struct Memory {
    double resident = 0, peak = 0;
};
// Reads the kernel's figures, which are in kB: substr(6) drops the six-character label, and stod
// skips the blanks and stops before the unit. 19456 kB becomes 19 MiB. A label that isn't found
// leaves its figure at 0.
Memory memory_now() {
    std::ifstream status("/proc/self/status");
    Memory m;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) m.resident = std::stod(line.substr(6)) / 1024;
        if (line.starts_with("VmHWM:")) m.peak = std::stod(line.substr(6)) / 1024;
    }
    return m;
}

TEST(PinHash, ParallelHashesGiveTheirMemoryBackAndOnlyAFewRunAtOnce) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps shadow memory of its own";
#endif
    const test::RealPinHashCost real_cost;  // the real hashes' memory is what is measured
    // 19456 KiB, the m cost in our own strings, divided by 1024.
    constexpr double kHashMib = 19;
    hash_pin("warm");  // the library's and the allocator's own start-up
    // The temporary stream closes at the end of this statement, so the reset reaches the kernel
    // before memory_now reads its figures.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const auto before = memory_now();
    std::vector<std::thread> threads;
    // Each thread hashes once to make the string and once to verify it, so 16 threads ask for 32
    // hashes.
    for (int i = 0; i < 16; ++i) threads.emplace_back([] { EXPECT_TRUE(verify_pin("1234", hash_pin("1234"))); });
    for (auto& t : threads) t.join();
    const auto after = memory_now();
    // The allowance is less than one hash's memory, so even a single buffer kept after the joins
    // fails here.
    EXPECT_LT(after.resident - before.resident, kHashMib)
        << "resident " << before.resident << " MiB before, " << after.resident << " MiB after";
    // Allows the permitted number of hashes plus one more for threads and other overhead. All 16
    // at once would need about 304 MiB.
    EXPECT_LT(after.peak - before.resident, (server::kConcurrentPinHashes + 1) * kHashMib)
        << "peak " << after.peak << " MiB";
}

}  // namespace
