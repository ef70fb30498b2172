/*
 * Carries out window operations on an in-memory State guarded by one mutex, so a test can inspect
 * and steer it from another thread. Most operations go through run, which waits out holds, counts
 * the operation, and then throws, fails or applies the change. Dialogs, native_handle and
 * wait_for_frame bypass run, so holds and told failures do not affect them. The test controls set
 * flags under the same mutex, and release wakes the waiting operations.
 */
#include "tallowbee/shell/virtual_window.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace tallowbee::shell {

// The change runs with mutex_ held, so it must not call a method of this window that locks it
// again. An operation is counted only once it is past any hold, a requested throw wins over a
// failure text, and in both cases the state is left unchanged apart from the count.
WindowResult<> VirtualWindow::run(const std::function<void(State&)>& change, bool placement) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // The first placement to arrive uses up the one-shot flag, so later ones pass while this one
  // waits for placement_held_ to clear.
  const bool caught = placement && hold_next_placement_;
  if (caught) {
    hold_next_placement_ = false;
    placement_held_ = true;
  }
  // The wait gives up mutex_ while blocked, which lets state(), waiting() and release() work
  // during a hold. With no hold it returns at once.
  released_.wait(lock, [&] { return !held_ && !(caught && placement_held_); });
  --waiting_;
  ++state_.operations;
  if (throwing_) throw std::runtime_error("the virtual window was told to fail");
  if (failure_) return std::unexpected(WindowError{*failure_});
  change(state_);
  return {};
}

WindowResult<bool> VirtualWindow::is_maximized() {
  bool maximized = false;
  // run calls the lambda before it returns, so writing to the local through a reference is sound;
  // the local is read only on success.
  auto ran = run([&](State& s) { maximized = s.maximized; });
  if (!ran) return std::unexpected(ran.error());
  return maximized;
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
  // Called after the lock is gone, so the callback may use this window again. It runs on the
  // caller's thread, before open_dialog returns.
  done(std::move(answer));
}

WindowResult<> VirtualWindow::set_resizable(bool resizable) {
  return run([&](State& s) { s.resizable = resizable; });
}

WindowResult<> VirtualWindow::set_maximizable(bool maximizable) {
  return run([&](State& s) { s.maximizable = maximizable; });
}

WindowResult<> VirtualWindow::set_min_size(double width, double height) {
  return run([&](State& s) {
    s.min_width = width;
    s.min_height = height;
  });
}

WindowResult<double> VirtualWindow::scale_factor() {
  double scale = 0;
  auto ran = run([&](State& s) { scale = s.scale; });
  if (!ran) return std::unexpected(ran.error());
  return scale;
}

WindowResult<PhysicalSize> VirtualWindow::inner_size() {
  PhysicalSize size;
  auto ran = run([&](State& s) { size = s.inner; });
  if (!ran) return std::unexpected(ran.error());
  return size;
}

WindowResult<PhysicalSize> VirtualWindow::outer_size() {
  PhysicalSize size;
  auto ran = run([&](State& s) {
    size = {s.inner.width + s.frame.width, s.inner.height + s.frame.height};
  });
  if (!ran) return std::unexpected(ran.error());
  return size;
}

WindowResult<PhysicalPosition> VirtualWindow::outer_position() {
  PhysicalPosition position;
  auto ran = run([&](State& s) { position = s.position; });
  if (!ran) return std::unexpected(ran.error());
  return position;
}

WindowResult<std::optional<MonitorWorkArea>> VirtualWindow::current_monitor() {
  std::optional<MonitorWorkArea> monitor;
  auto ran = run([&](State& s) { monitor = s.monitor; });
  if (!ran) return std::unexpected(ran.error());
  return monitor;
}

WindowResult<NativeWindowHandle> VirtualWindow::native_handle() {
  return std::unexpected(WindowError{"the virtual window has no native handle"});
}

WindowResult<> VirtualWindow::set_position(double x, double y) {
  // The final argument marks this as a placement that hold_next_placement can catch; set_size does
  // not pass it.
  return run(
      [&](State& s) {
        // The position is stored in physical pixels but logged as given: x = 10.5 at scale 1.5 is
        // stored as lround(15.75) = 16 and logged as 10.5.
        s.position = {static_cast<std::int32_t>(std::lround(x * s.scale)),
                      static_cast<std::int32_t>(std::lround(y * s.scale))};
        s.placements.push_back(fmt::format("position {} {}", x, y));
      },
      true);
}

WindowResult<> VirtualWindow::set_size(double width, double height) {
  return run([&](State& s) {
    s.inner = {static_cast<std::uint32_t>(std::lround(width * s.scale)),
               static_cast<std::uint32_t>(std::lround(height * s.scale))};
    s.placements.push_back(fmt::format("size {} {}", width, height));
  });
}

WindowResult<> VirtualWindow::wait_for_frame() {
  return std::unexpected(WindowError{"the virtual window has no compositor"});
}

void VirtualWindow::change(const std::function<void(State&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(state_);
}

VirtualWindow::State VirtualWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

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

void VirtualWindow::hold_next_placement() {
  std::lock_guard lock(mutex_);
  hold_next_placement_ = true;
}

void VirtualWindow::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    // Also disarms a hold that no placement has met yet, so it cannot catch a later one.
    hold_next_placement_ = false;
    placement_held_ = false;
  }
  // Several operations may be waiting at once, so all of them are woken to check the flags again.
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
