/*
 * Switches a window between the Home and Scan layouts. A request records the new view, saves the
 * size Scan is left with, computes a target rectangle around the present centre and inside the
 * monitor's work area, then places the window at once or hands it to a detached animation thread.
 * Requests and animations share a generation counter and a placement mutex from WindowLayoutState:
 * a newer request raises the counter, and an older animation stops at its next check. Layout
 * arithmetic is in logical units, so physical values read from the window are divided by a scale
 * factor first.
 */
#include "tallowbee/shell/window_layout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <system_error>

namespace tallowbee::shell {
namespace {

constexpr LogicalSize kDefaultScanSize{1180, 760};
constexpr double kHomeWidth = 720;
constexpr double kHomeDefaultHeight = 476;
constexpr double kHomeMinHeight = 240;
constexpr double kHomeMaxHeight = 760;
// Position and size must all differ by less than this, in logical units, for the window to count
// as already in place.
constexpr double kSmallestMove = 1.0;
constexpr auto kFramePause = std::chrono::milliseconds(16);

// A scale factor that is not a positive finite number is taken as 1.
double usable_scale(double scale) {
  return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

std::unexpected<commands::CommandError> failed(const WindowError& error) {
  return std::unexpected(commands::CommandError{error.message});
}

WindowResult<> set_final_minimum_size(Window& window, WindowView view) {
  const LogicalSize min = final_minimum_size(view);
  return window.set_min_size(min.width, min.height);
}

// Holds what the detached thread needs by value or by shared ownership, so the thread can outlive
// the call that started it.
struct AnimationRun {
  std::shared_ptr<Window> window;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::shared_ptr<std::mutex> placing;
  std::uint64_t run = 0;
  LogicalRect start;
  LogicalRect target;
  WindowView view = WindowView::Home;
};

// This host's windows have no Win32 handle, so every frame goes through the window's own
// operations, as the layout does without a native frame.
void animate(AnimationRun run) {
  const auto started = std::chrono::steady_clock::now();
  const double total = static_cast<double>(window_layout::ANIMATION_MS);
  for (;;) {
    // Checked and placed under one lock with the newer request's increment, so a frame that
    // passed its check lands before that request places the window, never after it.
    std::unique_lock placing(*run.placing);
    // A newer request has raised the counter, so this run ends without touching the window again.
    if (run.generation->load() != run.run) return;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    const double millis =
        (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000;
    // Capped at 1, so a late frame lands on the target instead of running past it.
    const double p = std::min(1.0, millis / total);
    const double e = eased_progress(p);
    const auto mix = [e](double a, double b) { return a + (b - a) * e; };
    const LogicalRect frame{mix(run.start.x, run.target.x), mix(run.start.y, run.target.y),
                            mix(run.start.width, run.target.width),
                            mix(run.start.height, run.target.height)};
    if (!run.window->set_position(frame.x, frame.y)) return;
    if (!run.window->set_size(frame.width, frame.height)) return;
    if (p >= 1.0) {
      // The final minimum waits for the last frame: when a Home window 240 high grows to Scan, the
      // early frames are lower than Scan's minimum height of 476. The result is dropped because no
      // caller is left to receive it.
      static_cast<void>(set_final_minimum_size(*run.window, run.view));
      return;
    }
    // Unlocked before the wait, so a newer request can take the lock and raise the counter between
    // frames.
    placing.unlock();
    if (!run.window->wait_for_frame()) std::this_thread::sleep_for(kFramePause);
  }
}

}  // namespace

std::optional<WindowView> WindowLayoutState::exchange_view(WindowView view) {
  std::lock_guard lock(view_mutex_);
  // Reading and replacing under one lock keeps two simultaneous requests from both taking the same
  // earlier value.
  return std::exchange(view_, view);
}

std::optional<LogicalSize> WindowLayoutState::scan_size() const {
  std::lock_guard lock(scan_size_mutex_);
  return scan_size_;
}

void WindowLayoutState::remember_scan_size(LogicalSize size) {
  std::lock_guard lock(scan_size_mutex_);
  scan_size_ = size;
}

double eased_progress(double p) {
  // Cubic easing in two mirrored halves that meet at 0.5. For example, p = 0.25 gives 4 * 0.015625
  // = 0.0625, and p = 0.75 gives q = 0.5 and 1 - 0.125 / 2 = 0.9375.
  if (p < 0.5) return 4 * p * p * p;
  const double q = 2 - 2 * p;
  return 1 - q * q * q / 2;
}

LogicalSize target_layout_size(WindowView view, std::optional<LogicalSize> scan_size,
                               std::optional<double> home_height) {
  // Scan ignores home_height.
  if (view == WindowView::Scan) return scan_size.value_or(kDefaultScanSize);
  double height = kHomeDefaultHeight;
  if (home_height && std::isfinite(*home_height)) {
    // A height of 100 becomes 240 and 900 becomes 760; a missing, infinite or NaN height keeps the
    // default of 476.
    height = std::min(std::max(kHomeMinHeight, *home_height), kHomeMaxHeight);
  }
  return {kHomeWidth, height};
}

LogicalRect fit_layout(const LogicalRect& current, LogicalSize target,
                       const std::optional<LogicalRect>& work_area) {
  LogicalSize size = target;
  // Shrinking comes before centring, so the offsets below are computed from the size that will
  // really be applied.
  if (work_area) {
    size.width = std::min(target.width, work_area->width);
    size.height = std::min(target.height, work_area->height);
  }
  // Keeps the centre in place: a window at x = 600 that goes from 720 to 1180 wide moves to 600 +
  // (720 - 1180) / 2 = 370.
  double x = current.x + (current.width - size.width) / 2;
  double y = current.y + (current.height - size.height) / 2;
  if (work_area) {
    // The origin wins when the far edge cannot hold too.
    x = std::max(std::min(x, work_area->x + work_area->width - size.width), work_area->x);
    y = std::max(std::min(y, work_area->y + work_area->height - size.height), work_area->y);
  }
  return {x, y, size.width, size.height};
}

LogicalSize final_minimum_size(WindowView view) {
  return view == WindowView::Scan ? LogicalSize{kHomeWidth, kHomeDefaultHeight}
                                  : LogicalSize{kHomeWidth, kHomeMinHeight};
}

}  // namespace tallowbee::shell

namespace tallowbee::commands::window {

using namespace shell;

std::expected<NoValue, CommandError> window_apply_view_layout(Window& window,
                                                              WindowLayoutState& state,
                                                              WindowView view, bool animate_it,
                                                              std::optional<double> home_height) {
  // The view is recorded before any window call, so even if a later call fails, the next request
  // sees this view as the old one.
  const std::optional<WindowView> old_view = state.exchange_view(view);

  const auto maximized = window.is_maximized();
  if (!maximized) return failed(maximized.error());

  // A maximized size is not remembered, because it would come back later as the normal Scan size.
  // The reading has to happen here, before the window is shrunk for Home.
  if (old_view == WindowView::Scan && view == WindowView::Home && !*maximized) {
    const auto scale = window.scale_factor();
    if (!scale) return failed(scale.error());
    const auto inner = window.inner_size();
    if (!inner) return failed(inner.error());
    const double s = usable_scale(*scale);
    state.remember_scan_size({inner->width / s, inner->height / s});
  }

  if (view == WindowView::Scan) {
    if (auto r = window.set_resizable(true); !r) return failed(r.error());
    if (auto r = window.set_maximizable(true); !r) return failed(r.error());
  } else {
    if (*maximized) {
      if (auto r = window.unmaximize(); !r) return failed(r.error());
    }
    if (auto r = window.set_resizable(false); !r) return failed(r.error());
    if (auto r = window.set_maximizable(false); !r) return failed(r.error());
    // Home's lower minimum is set before placing, because Scan's minimum height of 476 could keep
    // the window from shrinking to a lower Home. Scan's larger minimum is set only after placing.
    const LogicalSize min = final_minimum_size(WindowView::Home);
    if (auto r = window.set_min_size(min.width, min.height); !r) return failed(r.error());
  }

  // Geometry is read after the changes above, since leaving the maximized state can alter both
  // size and position.
  const auto scale = window.scale_factor();
  if (!scale) return failed(scale.error());
  const auto inner = window.inner_size();
  if (!inner) return failed(inner.error());
  const auto position = window.outer_position();
  if (!position) return failed(position.error());
  const double s = usable_scale(*scale);
  // At a scale of 1.5, an inner width of 1080 pixels becomes 720 logical units.
  const LogicalRect current{position->x / s, position->y / s, inner->width / s, inner->height / s};
  const auto monitor = window.current_monitor();
  if (!monitor) return failed(monitor.error());
  std::optional<LogicalRect> work_area;
  // Without a monitor the work area stays empty, and fit_layout then only centres the target.
  if (*monitor) {
    const double m = usable_scale((*monitor)->scale_factor);
    const MonitorWorkArea& area = **monitor;
    work_area = LogicalRect{area.position.x / m, area.position.y / m, area.size.width / m,
                            area.size.height / m};
  }

  const LogicalSize target_size = target_layout_size(view, state.scan_size(), home_height);
  const LogicalRect target = fit_layout(current, target_size, work_area);

  // fetch_add returns the old value, so adding 1 gives this request's own number. This runs even
  // when the window need not move or is placed at once, so that an animation still under way
  // stops.
  const std::uint64_t run = [&] {
    std::lock_guard placing(*state.placement_lock());
    return state.generation()->fetch_add(1) + 1;
  }();

  const bool unmoved = std::abs(target.x - current.x) < kSmallestMove &&
                       std::abs(target.y - current.y) < kSmallestMove &&
                       std::abs(target.width - current.width) < kSmallestMove &&
                       std::abs(target.height - current.height) < kSmallestMove;
  // The minimum size is set last, and also when nothing moved, because the view may have changed
  // although the rectangle did not.
  const auto place_at_once = [&]() -> std::expected<NoValue, CommandError> {
    if (!unmoved) {
      if (auto r = window.set_position(target.x, target.y); !r) return failed(r.error());
      if (auto r = window.set_size(target.width, target.height); !r) return failed(r.error());
    }
    if (auto r = set_final_minimum_size(window, view); !r) return failed(r.error());
    return NoValue{};
  };
  if (unmoved || !animate_it) return place_at_once();

  // The thread needs shared ownership of the window. A window that no shared_ptr owns gives an
  // empty pointer here and is placed without animation.
  std::shared_ptr<Window> owned = window.weak_from_this().lock();
  if (!owned) return place_at_once();
  try {
    // The caller gets success as soon as the thread has started; a frame that fails later only
    // ends the animation.
    std::thread(animate,
                AnimationRun{std::move(owned), state.generation(), state.placement_lock(), run,
                             current, target, view})
        .detach();
  } catch (const std::system_error&) {
    // No thread for the animation: the window still gets its layout, at once.
    return place_at_once();
  }
  return NoValue{};
}

}  // namespace tallowbee::commands::window
