// A lock that remembers when its holder failed. A guard released while an exception
// unwinds marks the lock poisoned; later blocking users then raise a Fault with the
// lock's fixed text ("live Scan poisoned", ...), and try-lock users learn of it and answer
// without the data. Each thread boundary catches a Fault: it ends that thread's work (a
// scan, a command) as failed, never the process.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tallowbee::base {

// A failure that is not a reportable error (a poisoned lock, a broken invariant). Thread
// boundaries turn it into a failed operation.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void raise_fault(const std::string& text) { throw Fault(text); }

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    int exceptions_;
  };

  enum class TryStatus { Acquired, WouldBlock, Poisoned };

  struct TryResult {
    TryStatus status;
    std::optional<Guard> guard;
  };

  template <class... Args>
  explicit PoisonLock(const char* poison_text, Args&&... args)
      : poison_text_(poison_text), value_(std::forward<Args>(args)...) {}

  // Waits as long as needed; raises the lock's text when a holder failed.
  Guard lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      raise_fault(poison_text_);
    }
    return Guard(this);
  }

  // Waits as long as needed; nothing, with the lock released again, when a holder failed.
  // For callers that answer a poisoned lock with an error of their own instead of a fault.
  std::optional<Guard> lock_unless_poisoned() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  // Never waits. A poisoned lock is released again and reported as such.
  TryResult try_lock() {
    if (!mutex_.try_lock()) return {TryStatus::WouldBlock, std::nullopt};
    if (poisoned_) {
      mutex_.unlock();
      return {TryStatus::Poisoned, std::nullopt};
    }
    return {TryStatus::Acquired, Guard(this)};
  }

  bool poisoned() const { return poisoned_; }
  const char* poison_text() const { return poison_text_; }

 private:
  const char* poison_text_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_ = false;
  T value_;
};

}  // namespace tallowbee::base
