#pragma once
// The tests' PIN hash cost: at the real one each PIN takes a good part of a second under test,
// and the sign-in tests hash hundreds. What they test is the hash's rules, not its slowness.
#include <cstdint>

#include "pin_hash.hpp"

namespace tapfold::test {

inline constexpr std::uint32_t kTestPinHashMemoryKib = 64;
inline constexpr std::uint32_t kTestPinHashPasses = 1;

inline void use_test_pin_hash_cost() { server::set_pin_hash_cost_for_tests(kTestPinHashMemoryKib, kTestPinHashPasses); }

// The real cost for one test's scope, for a test of the stored strings themselves.
struct RealPinHashCost {
    RealPinHashCost() { server::set_pin_hash_cost_for_tests(0, 0); }
    ~RealPinHashCost() { use_test_pin_hash_cost(); }
    RealPinHashCost(const RealPinHashCost&) = delete;
    RealPinHashCost& operator=(const RealPinHashCost&) = delete;
};

}  // namespace tapfold::test
