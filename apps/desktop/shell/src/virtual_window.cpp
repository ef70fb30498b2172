/*
 * Stands in for a real window with a plain State record, so that code driving a window can run
 * without a display. The operations that change or read the window pass through run, which can be
 * held, told to fail or told to throw. One mutex guards the record, the switches and the queued
 * dialog answers, so one thread can steer while another operates.
 */
#include "tallowbee/shell/virtual_window.h"

#include <stdexcept>

namespace tallowbee::shell {

// The call is counted after the wait and before the failure checks, so a failed attempt raises
// operations but changes nothing else. With both switches set, throwing wins.
WindowResult<> VirtualWindow::run(const std::function<void(State&)>& change) {
  std::unique_lock lock(mutex_);
  // Raised before the wait, which frees the mutex, so another thread can see through waiting()
  // that a call is parked before it calls release().
  ++waiting_;
  released_.wait(lock, [&] { return !held_; });
  --waiting_;
  ++state_.operations;
  if (throwing_) throw std::runtime_error("the virtual window was told to fail");
  if (failure_) return std::unexpected(WindowError{*failure_});
  change(state_);
  return {};
}

WindowResult<bool> VirtualWindow::is_maximized() {
  bool maximized = false;
  auto ran = run([&](State& s) { maximized = s.maximized; });
  if (!ran) return std::unexpected(ran.error());
  return maximized;
}

// Fails without going through run, so it is neither held nor counted.
WindowResult<NativeWindowHandle> VirtualWindow::native_handle() {
  return std::unexpected(WindowError{"the virtual window has no native handle"});
}

WindowResult<> VirtualWindow::maximize() {
  return run([](State& s) { s.maximized = true; });
}

WindowResult<> VirtualWindow::unmaximize() {
  return run([](State& s) { s.maximized = false; });
}

WindowResult<> VirtualWindow::minimize() {
  return run([](State& s) { s.minimized = true; });
}

WindowResult<> VirtualWindow::close() {
  return run([](State& s) { s.closed = true; });
}

WindowResult<> VirtualWindow::start_dragging() {
  return run([](State& s) { ++s.drags; });
}

// Neither hold nor the failure switches apply here. Answers are used in the order they were
// queued; with none left, done gets a default DialogAnswer.
void VirtualWindow::open_dialog(DialogOptions options, std::function<void(DialogAnswer)> done) {
  DialogAnswer answer;
  {
    std::lock_guard lock(mutex_);
    state_.last_dialog = std::move(options);
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  // Called after the mutex is freed, so done may use this window again without a deadlock. It runs
  // before open_dialog returns.
  done(std::move(answer));
}

VirtualWindow::State VirtualWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// The message fails all later run calls until an empty optional clears it.
void VirtualWindow::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

void VirtualWindow::throw_on_operations(bool enabled) {
  std::lock_guard lock(mutex_);
  throwing_ = enabled;
}

void VirtualWindow::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void VirtualWindow::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Wakes all parked calls, since more than one may be waiting.
  released_.notify_all();
}

int VirtualWindow::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void VirtualWindow::queue_dialog_answer(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

}  // namespace tallowbee::shell
