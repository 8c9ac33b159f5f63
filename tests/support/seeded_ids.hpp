#pragma once
// The rows every new database is seeded with, by id.
#include <cstdint>

namespace tapfold::test {

inline constexpr std::int64_t kKitchen = 1, kBar = 2, kGrill = 3;                       // stations
inline constexpr std::int64_t kStoreLocation = 1, kBarLocation = 2, kKitchenLocation = 3;  // stock locations

}  // namespace tapfold::test
