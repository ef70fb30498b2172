// The window's shape per view of the page: the drive overview ("home") is compact and fixed,
// a scan's workspace ("scan") large, resizable and maximizable. A layout request fits the
// view's size into the monitor's work area about the window's centre and either places the
// window at once or animates it for ANIMATION_MS on a thread of its own; a newer request
// stops an older animation at its next frame through a shared generation counter.
//
//   auto layout = std::make_shared<WindowLayoutState>();     // managed by set-up
//   window_apply_view_layout(window, *layout, WindowView::Scan, true, std::nullopt);
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/window.h"
#include "tallowbee/shell/window.h"

namespace tallowbee::shell::window_layout {

// Length of one layout animation, in milliseconds.
inline constexpr std::uint64_t ANIMATION_MS = 180;

}  // namespace tallowbee::shell::window_layout

namespace tallowbee::shell {

using commands::WindowView;

struct LogicalSize {
  double width = 0, height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// The outer top-left corner and the inner size, logical.
struct LogicalRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const LogicalRect&, const LogicalRect&) = default;
};

// One per process, registered by set-up and kept to the end.
class WindowLayoutState {
 public:
  WindowLayoutState()
      : generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
        placement_lock_(std::make_shared<std::mutex>()) {}

  // Stores the view of a new request and answers the one before it.
  std::optional<WindowView> exchange_view(WindowView view);
  std::optional<LogicalSize> scan_size() const;
  void remember_scan_size(LogicalSize size);
  // Shared with the animation threads; only ever read and incremented atomically.
  const std::shared_ptr<std::atomic<std::uint64_t>>& generation() const { return generation_; }
  // Held by an animation frame from its check to its placement, and by a request while it
  // increments the generation.
  const std::shared_ptr<std::mutex>& placement_lock() const { return placement_lock_; }

 private:
  mutable std::mutex view_mutex_;
  std::optional<WindowView> view_;
  mutable std::mutex scan_size_mutex_;
  std::optional<LogicalSize> scan_size_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  std::shared_ptr<std::mutex> placement_lock_;
};

// The cubic ease-in-out of progress p in 0..1.
double eased_progress(double p);

// The view's size before it is fitted to the work area.
LogicalSize target_layout_size(WindowView view, std::optional<LogicalSize> scan_size,
                               std::optional<double> home_height);

// The target fitted into the work area, keeping the centre of `current`; unlimited without a
// work area.
LogicalRect fit_layout(const LogicalRect& current, LogicalSize target,
                       const std::optional<LogicalRect>& work_area);

// The minimum size a view ends with.
LogicalSize final_minimum_size(WindowView view);

}  // namespace tallowbee::shell

namespace tallowbee::commands::window {

std::expected<NoValue, CommandError> window_apply_view_layout(shell::Window& window,
                                                              shell::WindowLayoutState& state,
                                                              WindowView view, bool animate,
                                                              std::optional<double> home_height);

}  // namespace tallowbee::commands::window
