// Channels between threads: bounded (a sender blocks while full) or
// unbounded, with blocking, timed and non-blocking receive. A channel closes for the
// receiver when every sender is gone, and for senders when the receiver is gone, so a
// thread blocked on either side is always released.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tallowbee::base {

enum class RecvStatus { Timeout, Disconnected };

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::optional<std::size_t> cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  // queue.size(), written under the mutex, so a receiver that will not wait can see an
  // empty channel without taking the lock its senders need.
  std::atomic<std::size_t> queued{0};
  std::optional<std::size_t> capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this sender; the last one gone closes the channel for the receiver.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->readable.notify_all();
    state_.reset();
  }

  // Blocks while a bounded channel is full. False when nobody receives any more.
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    s.writable.wait(lock, [&] {
      return !s.receiver_alive || !s.capacity || s.queue.size() < *s.capacity;
    });
    if (!s.receiver_alive) return false;
    s.queue.push_back(std::move(value));
    s.queued.store(s.queue.size(), std::memory_order_release);
    lock.unlock();
    s.readable.notify_one();
    return true;
  }

  // Never blocks: false, with `value` left as it was, while a bounded channel is full or
  // when nobody receives any more.
  bool try_send(T& value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    if (!s.receiver_alive || (s.capacity && s.queue.size() >= *s.capacity)) return false;
    s.queue.push_back(std::move(value));
    s.queued.store(s.queue.size(), std::memory_order_release);
    lock.unlock();
    s.readable.notify_one();
    return true;
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // Closes the channel for every sender, waking the ones blocked on a full channel.
  // Messages still queued are discarded.
  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->queued.store(0, std::memory_order_relaxed);
    }
    state_->writable.notify_all();
    state_.reset();
  }

  // Waits without limit; nothing when every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  std::variant<T, RecvStatus> recv_for(std::chrono::nanoseconds timeout) {
    if (!state_) return RecvStatus::Disconnected;
    std::unique_lock lock(state_->mutex);
    bool ready = state_->readable.wait_for(
        lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!ready) return RecvStatus::Timeout;
    auto value = take(lock);
    if (!value) return RecvStatus::Disconnected;
    return std::move(*value);
  }

  // Waits as recv_for does, then takes every queued message at once, appended to `out`, so
  // a busy receiver takes the lock once for many messages. The number taken; 0 after the
  // timeout or when every sender is gone.
  std::size_t recv_all_for(std::chrono::nanoseconds timeout, std::deque<T>& out) {
    if (!state_) return 0;
    if (timeout <= std::chrono::nanoseconds(0) &&
        state_->queued.load(std::memory_order_acquire) == 0) {
      return 0;
    }
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(
        lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    std::size_t taken = state_->queue.size();
    if (taken == 0) return 0;
    if (out.empty()) {
      out.swap(state_->queue);
    } else {
      for (T& value : state_->queue) out.push_back(std::move(value));
      state_->queue.clear();
    }
    state_->queued.store(0, std::memory_order_relaxed);
    bool bounded = state_->capacity.has_value();
    lock.unlock();
    if (bounded) state_->writable.notify_all();
    return taken;
  }

  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    state_->queued.store(state_->queue.size(), std::memory_order_relaxed);
    bool bounded = state_->capacity.has_value();
    lock.unlock();
    if (bounded) state_->writable.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::nullopt);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tallowbee::base
