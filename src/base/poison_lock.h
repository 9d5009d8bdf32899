// A mutex over a value that becomes poisoned for good when a holder ends
// abnormally, that is when a guard is destroyed while an exception unwinds.
//
// Users that find the lock poisoned release it and change nothing; a
// poisoned lock is never cleared.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace base {

template <typename T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Marks the lock poisoned without unwinding, for a holder that detects a
    // broken invariant itself.
    void poison() { owner_->poisoned_.store(true); }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock* owner) : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}

    void unlock() {
      if (owner_ == nullptr) return;
      // More exceptions in flight than when the lock was taken: this guard
      // is being destroyed by unwinding, so the holder ended abnormally.
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

    PoisonLock* owner_;
    int exceptions_at_lock_;
  };

  // Result of lock(): either the guard, or poisoned (the mutex is already
  // released again).
  class Locked {
   public:
    explicit operator bool() const { return guard_.owner_ != nullptr; }
    bool poisoned() const { return guard_.owner_ == nullptr; }
    Guard& operator*() { return guard_; }
    Guard* operator->() { return &guard_; }
    Guard take() { return std::move(guard_); }

   private:
    friend class PoisonLock;
    explicit Locked(Guard guard) : guard_(std::move(guard)) {}
    Guard guard_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Blocks until the mutex is free. A poisoned lock is released at once and
  // the result says so.
  [[nodiscard]] Locked lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return Locked(Guard(nullptr));
    }
    return Locked(Guard(this));
  }

  [[nodiscard]] bool is_poisoned() const { return poisoned_.load(); }

  // Test hook: poison without a failing holder.
  void TEST_poison() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace base
