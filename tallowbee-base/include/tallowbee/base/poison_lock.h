// A lock that remembers when its holder failed. A guard released while an exception
// unwinds marks the lock poisoned; later blocking users then raise a Fault with the
// lock's fixed text ("live Scan poisoned", ...), and try-lock users learn of it and answer
// without the data. Each thread boundary catches a Fault: it ends that thread's work (a
// scan, a command) as failed, never the process. PoisonSharedLock adds readers that hold
// the value side by side and see it only as const; a writer holds it alone, and a waiting
// writer goes before the readers that come after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace tallowbee::base {

// A failure that is not a reportable error (a poisoned lock, a broken invariant). Thread
// boundaries turn it into a failed operation.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void raise_fault(const std::string& text) { throw Fault(text); }

enum class TryLockStatus { Acquired, WouldBlock, Poisoned };

// A reader-writer mutex under which readers that come after a waiting writer wait for it. The
// standard one here lets readers in while the lock is read, so readers that keep overlapping
// (the map's children reads) would hold a writer (a deletion, a scan's merge) off for ever.
class WriterFirstSharedMutex {
 public:
  void lock() {
    std::unique_lock hold(mutex_);
    ++waiting_writers_;
    writer_turn_.wait(hold, [this] { return !writing_ && readers_ == 0; });
    --waiting_writers_;
    writing_ = true;
  }
  bool try_lock() {
    std::lock_guard hold(mutex_);
    if (writing_ || readers_ != 0) return false;
    writing_ = true;
    return true;
  }
  // Woken under the lock: a waiter may free this mutex as soon as it holds it.
  void unlock() {
    std::lock_guard hold(mutex_);
    writing_ = false;
    if (waiting_writers_ != 0) {
      writer_turn_.notify_one();
    } else {
      reader_turn_.notify_all();
    }
  }
  void lock_shared() {
    std::unique_lock hold(mutex_);
    reader_turn_.wait(hold, [this] { return !writing_ && waiting_writers_ == 0; });
    ++readers_;
  }
  bool try_lock_shared() {
    std::lock_guard hold(mutex_);
    if (writing_ || waiting_writers_ != 0) return false;
    ++readers_;
    return true;
  }
  void unlock_shared() {
    std::lock_guard hold(mutex_);
    if (--readers_ == 0 && waiting_writers_ != 0) writer_turn_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable writer_turn_;
  std::condition_variable reader_turn_;
  std::uint32_t readers_ = 0;
  std::uint32_t waiting_writers_ = 0;
  bool writing_ = false;
};

// The one implementation: with std::mutex a plain lock, with WriterFirstSharedMutex one that
// also admits readers side by side.
template <class T, class Mutex>
class BasicPoisonLock {
  static constexpr bool kShareable = std::is_same_v<Mutex, WriterFirstSharedMutex>;

  // One guard type for both modes: the mode decides how the mutex is released and whether the
  // value can be changed through it.
  template <bool Shared>
  class BasicGuard {
   public:
    using Value = std::conditional_t<Shared, const T, T>;

    BasicGuard(BasicGuard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    BasicGuard(const BasicGuard&) = delete;
    BasicGuard& operator=(const BasicGuard&) = delete;
    BasicGuard& operator=(BasicGuard&&) = delete;
    ~BasicGuard() { release(); }

    Value& operator*() const { return owner_->value_; }
    Value* operator->() const { return &owner_->value_; }

    void release() {
      if (!owner_) return;
      // A reader cannot have changed the value, but a fault is a fault: the lock remembers it
      // whichever way it was held.
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      if constexpr (Shared) {
        owner_->mutex_.unlock_shared();
      } else {
        owner_->mutex_.unlock();
      }
      owner_ = nullptr;
    }

   private:
    friend class BasicPoisonLock;
    explicit BasicGuard(BasicPoisonLock* owner)
        : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    BasicPoisonLock* owner_;
    int exceptions_;
  };

  template <class G>
  struct BasicTryResult {
    TryLockStatus status;
    std::optional<G> guard;
  };

 public:
  using Guard = BasicGuard<false>;
  using SharedGuard = BasicGuard<true>;
  using TryStatus = TryLockStatus;
  using TryResult = BasicTryResult<Guard>;
  using TrySharedResult = BasicTryResult<SharedGuard>;

  template <class... Args>
  explicit BasicPoisonLock(const char* poison_text, Args&&... args)
      : poison_text_(poison_text), value_(std::forward<Args>(args)...) {}

  // Alone; waits as long as needed; raises the lock's text when a holder failed.
  Guard lock() { return held<Guard>(take<false>()); }
  // Beside other readers; waits for a writer; raises the lock's text when a holder failed.
  SharedGuard lock_shared()
    requires kShareable
  {
    return held<SharedGuard>(take<true>());
  }

  // As lock() and lock_shared(), but nothing, with the lock released again, when a holder
  // failed: for callers that answer a poisoned lock with an error of their own.
  std::optional<Guard> lock_unless_poisoned() { return unless_poisoned<Guard>(take<false>()); }
  std::optional<SharedGuard> lock_shared_unless_poisoned()
    requires kShareable
  {
    return unless_poisoned<SharedGuard>(take<true>());
  }

  // Never wait. try_lock fails while anyone holds the lock, try_lock_shared only while a
  // writer holds it or waits for it. A poisoned lock is released again and reported as such.
  TryResult try_lock() { return attempt<Guard>(mutex_.try_lock()); }
  TrySharedResult try_lock_shared()
    requires kShareable
  {
    return attempt<SharedGuard>(mutex_.try_lock_shared());
  }

  bool poisoned() const { return poisoned_; }
  const char* poison_text() const { return poison_text_; }

 private:
  template <bool Shared>
  BasicGuard<Shared> take() {
    if constexpr (Shared) {
      mutex_.lock_shared();
    } else {
      mutex_.lock();
    }
    return BasicGuard<Shared>(this);
  }

  // A poisoned lock is let go again by the guard on its way out.
  template <class G>
  G held(G guard) {
    if (poisoned_) raise_fault(poison_text_);
    return guard;
  }

  template <class G>
  std::optional<G> unless_poisoned(G guard) {
    if (poisoned_) return std::nullopt;
    return std::optional<G>(std::move(guard));
  }

  template <class G>
  BasicTryResult<G> attempt(bool acquired) {
    if (!acquired) return {TryLockStatus::WouldBlock, std::nullopt};
    G guard(this);
    if (poisoned_) return {TryLockStatus::Poisoned, std::nullopt};
    return {TryLockStatus::Acquired, std::move(guard)};
  }

  const char* poison_text_;
  Mutex mutex_;
  std::atomic<bool> poisoned_ = false;
  T value_;
};

template <class T>
using PoisonLock = BasicPoisonLock<T, std::mutex>;
template <class T>
using PoisonSharedLock = BasicPoisonLock<T, WriterFirstSharedMutex>;

}  // namespace tallowbee::base
