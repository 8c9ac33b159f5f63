// A PIN check as a sign-in makes it, beside the same Argon2id hash (same costs) in fresh memory
// of ordinary small pages, measured in the same run: staff sign in all night on the venue's PC,
// each sign-in one hash.
#include <argon2.h>
#include <sys/mman.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "pin_hash.hpp"

namespace tapfold::bench {
namespace {

constexpr int kHashes = 20;

template <typename Hash>
double ms_per_hash(Hash hash) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kHashes; ++i) hash();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kHashes;
}

int map_small_pages(std::uint8_t** memory, std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *memory = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    return *memory ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void unmap(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

void hash_in_small_pages() {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> out{};
    char pin[] = "1234";
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = out.size();
    ctx.pwd = reinterpret_cast<std::uint8_t*>(pin);
    ctx.pwdlen = 4;
    ctx.salt = salt.data();
    ctx.saltlen = salt.size();
    ctx.t_cost = 2;
    ctx.m_cost = 19456;
    ctx.lanes = ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = map_small_pages;
    ctx.free_cbk = unmap;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) throw std::runtime_error("the baseline's hash failed");
}

void BM_PinCheck(benchmark::State& state) {
    const std::string stored = server::hash_pin("1234");
    for (auto _ : state) {
        const double ours = ms_per_hash([&] {
            if (!server::verify_pin("1234", stored)) throw std::runtime_error("the PIN did not verify");
        });
        const double baseline = ms_per_hash(hash_in_small_pages);
        state.counters["check_ms"] = ours;
        state.counters["base_small_pages_ms"] = baseline;
        state.counters["check_ratio"] = ours / baseline;
    }
}
BENCHMARK(BM_PinCheck)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tapfold::bench
