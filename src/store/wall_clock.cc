/*
 * Reads system_clock once per call and gives the time since the epoch as an unsigned count in the
 * unit chosen.
 */
#include "store/wall_clock.h"

#include <chrono>

namespace store {
namespace {

template <typename Unit>
StoreResult<std::uint64_t> since_epoch() {
  // duration_cast truncates toward zero; a clock set before the epoch gives a negative count.
  const auto count = std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Refusing negatives keeps the unsigned cast below from wrapping.
  if (count < 0) return std::unexpected(StoreError::StorageFailed);
  return static_cast<std::uint64_t>(count);
}

}  // namespace

StoreResult<std::uint64_t> wall_clock_nanos() { return since_epoch<std::chrono::nanoseconds>(); }

StoreResult<std::uint64_t> wall_clock_millis() { return since_epoch<std::chrono::milliseconds>(); }

}  // namespace store
