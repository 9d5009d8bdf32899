// The system's wall-clock time since 1970-01-01 00:00:00 UTC. A clock set
// before 1970 is a StorageFailed: the names and times derived from it would
// be meaningless.
#pragma once

#include <cstdint>

#include "store/store_error.h"

namespace store {

[[nodiscard]] StoreResult<std::uint64_t> wall_clock_nanos();
[[nodiscard]] StoreResult<std::uint64_t> wall_clock_millis();

}  // namespace store
