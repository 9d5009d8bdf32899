// Shared states registered by their type and reachable from every thread,
// and a process-wide set-once cell.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace framework {

// Thread-safe. States live until the registry is destroyed (the end of the
// process for the application's registry).
class StateRegistry {
 public:
  // Keeps the first state registered for a type and drops a later one.
  // Returns whether `state` was stored.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // The state of type T, or null when none is registered.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// A value set at most once for the whole process. Readers take no lock: they
// test the completed flag, then read the value.
template <typename T>
class OnceCell {
 public:
  // Concurrent setters are serialized; exactly one stores its value. Returns
  // false (and drops `value`) when the cell was already set.
  bool set(T value) {
    std::lock_guard lock(set_mutex_);
    if (done_.load(std::memory_order_acquire)) return false;
    value_.emplace(std::move(value));
    done_.store(true, std::memory_order_release);
    return true;
  }

  // Null until set; never waits for a set in progress.
  [[nodiscard]] const T* get() const {
    return done_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }

 private:
  std::mutex set_mutex_;
  std::atomic<bool> done_{false};
  std::optional<T> value_;
};

}  // namespace framework
