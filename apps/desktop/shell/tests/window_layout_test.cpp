// The view layout on the virtual window: sizes, clamps, the work-area fit, the easing, a
// newer request stopping an older animation, and the minimum size each view ends with.
#include "tallowbee/shell/window_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "tallowbee/shell/virtual_window.h"

namespace tallowbee::shell {
namespace {

using commands::window::window_apply_view_layout;
using namespace std::chrono_literals;

std::shared_ptr<VirtualWindow> new_window() {
  return std::make_shared<VirtualWindow>("main");
}

// Waits (generously: the machine may be busy) until `done` holds and nothing has moved the
// window for a while.
template <class Done>
VirtualWindow::State settled(VirtualWindow& window, Done done) {
  std::size_t seen = window.state().placements.size();
  // Needs 25 quiet rounds in a row, about 250 ms; a new placement or a false `done` sets the count
  // back to 0. After 3000 rounds, at least 30 s, it gives up and the caller still gets the current
  // state, so callers must assert on what they receive.
  for (int quiet = 0, i = 0; quiet < 25 && i < 3000; ++i) {
    std::this_thread::sleep_for(10ms);
    const auto s = window.state();
    quiet = s.placements.size() == seen && done(s) ? quiet + 1 : 0;
    seen = s.placements.size();
  }
  return window.state();
}

TEST(WindowLayout, EasingIsCubicInOut) {
  struct Case {
    double p, e;
  };
  // The curve is 4p³ in the first half and its mirror image in the second: 4 × 0.25³ = 0.0625, and
  // 1 − 4 × 0.25³ = 0.9375. These values are exact in binary, so the comparison can be strict.
  constexpr Case kCases[] = {{0, 0}, {0.25, 0.0625}, {0.5, 0.5}, {0.75, 0.9375}, {1, 1}};
  for (const Case& c : kCases) EXPECT_DOUBLE_EQ(eased_progress(c.p), c.e) << c.p;
}

TEST(WindowLayout, TargetSizes) {
  struct Case {
    WindowView view;
    std::optional<LogicalSize> remembered;
    std::optional<double> home_height;
    LogicalSize expected;
  };
  // Home is always 720 wide in these rows, with its height held between 240 and 760: 120 becomes
  // 240 and 2000 becomes 760. A missing height and a NaN both fall back to 476; a NaN needs its
  // own check, since its comparisons are false. Scan ignores the home height and prefers the
  // remembered size to 1180 x 760.
  const Case kCases[] = {
      {WindowView::Home, std::nullopt, 300, {720, 300}},
      {WindowView::Home, std::nullopt, 120, {720, 240}},
      {WindowView::Home, std::nullopt, 2000, {720, 760}},
      {WindowView::Home, std::nullopt, std::nullopt, {720, 476}},
      {WindowView::Home, std::nullopt, std::numeric_limits<double>::quiet_NaN(), {720, 476}},
      {WindowView::Scan, std::nullopt, 300, {1180, 760}},
      {WindowView::Scan, LogicalSize{1400, 900}, std::nullopt, {1400, 900}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(target_layout_size(c.view, c.remembered, c.home_height), c.expected);
  }
}

TEST(WindowLayout, FitKeepsTheCentreInsideTheWorkArea) {
  struct Case {
    LogicalRect current;
    LogicalSize target;
    std::optional<LogicalRect> area;
    LogicalRect expected;
  };
  const Case kCases[] = {
      // Grows about the centre.
      {{600, 282, 720, 476}, {1180, 760}, LogicalRect{0, 0, 1920, 1040}, {370, 140, 1180, 760}},
      // Too far right and down: pushed back inside.
      {{1500, 900, 720, 476}, {720, 300}, LogicalRect{0, 0, 1920, 1040}, {1200, 740, 720, 300}},
      // A work area smaller than the target: its size, at its origin.
      {{100, 100, 720, 476}, {1180, 760}, LogicalRect{10, 20, 1000, 700}, {10, 20, 1000, 700}},
      // No monitor: no limits.
      {{-500, -400, 720, 476}, {1180, 760}, std::nullopt, {-730, -542, 1180, 760}},
  };
  // First row: the centre is (600 + 360, 282 + 238) = (960, 520), so the new corner is (960 − 590,
  // 520 − 380) = (370, 140). Second row: centring gives (1500, 988), but the last corner that fits
  // is (1920 − 720, 1040 − 300) = (1200, 740). With no area the negative corner stays as computed.
  for (const Case& c : kCases) EXPECT_EQ(fit_layout(c.current, c.target, c.area), c.expected);
}

TEST(WindowLayout, FirstHomeRequestIsCompactAndFixed) {
  auto window = new_window();
  WindowLayoutState state;
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Home, false, 300));
  const auto s = window->state();
  EXPECT_EQ(s.inner, (PhysicalSize{720, 300}));
  EXPECT_FALSE(s.resizable);
  EXPECT_FALSE(s.maximizable);
  // The minimum height is 240, the lower clamp of the home view, and not the 300 asked for here.
  EXPECT_EQ(s.min_width, 720);
  EXPECT_EQ(s.min_height, 240);
  EXPECT_FALSE(state.scan_size());
  // Position first, then size.
  EXPECT_EQ(s.placements, (std::vector<std::string>{"position 600 370", "size 720 300"}));
  // Each layout request raises the generation by one; a running animation is outdated once the
  // number has moved on.
  EXPECT_EQ(state.generation()->load(), 1u);
}

TEST(WindowLayout, ScanSizeIsRememberedOnlyFromAnUnmaximizedScanWindow) {
  auto window = new_window();
  // At scale 2 the 1920 x 1040 physical work area is only 960 x 520 logical, smaller than the 1180
  // x 760 default, so the scan view has to shrink to it.
  window->change([](VirtualWindow::State& s) {
    s.scale = 2;
    s.monitor = MonitorWorkArea{{0, 0}, {1920, 1040}, 2.0};
  });
  WindowLayoutState state;
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Scan, false, std::nullopt));
  EXPECT_EQ(window->state().inner,
            (PhysicalSize{1920, 1040}));  // the work area, in logical 960x520
  EXPECT_EQ(window->state().min_height, 476);
  EXPECT_TRUE(window->state().resizable);
  // The user resizes, then goes home: 1400 x 900 logical is remembered.
  window->change([](VirtualWindow::State& s) {
    // The work area grows along with the window, otherwise the remembered size would be cut down
    // again when the scan view returns. 2800 x 1800 physical at scale 2 is 1400 x 900 logical.
    s.monitor = MonitorWorkArea{{0, 0}, {3840, 2080}, 2.0};
    s.inner = {2800, 1800};
  });
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Home, false, std::nullopt));
  EXPECT_EQ(state.scan_size(), (LogicalSize{1400, 900}));
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Scan, false, std::nullopt));
  EXPECT_EQ(window->state().inner, (PhysicalSize{2800, 1800}));
  // Maximized when home is asked for: restored, nothing remembered.
  window->change([](VirtualWindow::State& s) {
    // Had the maximized size been taken, 1920 x 1040 logical would replace the remembered 1400 x
    // 900.
    s.maximized = true;
    s.inner = {3840, 2080};
  });
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Home, false, std::nullopt));
  EXPECT_FALSE(window->state().maximized);
  EXPECT_EQ(state.scan_size(), (LogicalSize{1400, 900}));
}

TEST(WindowLayout, ATargetWithinOneUnitMovesNothingButStopsAnAnimation) {
  auto window = new_window();
  WindowLayoutState state;
  // 476.4 differs from the current height of 476 by less than one unit, so no placement is made.
  // The minimum size and the generation are updated all the same, and that new generation is what
  // ends an older animation.
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Home, false, 476.4));
  const auto s = window->state();
  EXPECT_TRUE(s.placements.empty());
  EXPECT_EQ(s.min_height, 240);
  EXPECT_EQ(state.generation()->load(), 1u);
}

TEST(WindowLayout, AnAnimationEndsAtTheTargetWithTheFinalMinimumSize) {
  auto window = new_window();
  WindowLayoutState state;
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Scan, true, std::nullopt));
  // The call returns while the animation is still running. The scan minimum height of 476 is set
  // at its end, so waiting for that value also waits for the last frame.
  const auto s =
      settled(*window, [](const VirtualWindow::State& s) { return s.min_height == 476; });
  EXPECT_EQ(s.inner, (PhysicalSize{1180, 760}));
  EXPECT_EQ(s.position, (PhysicalPosition{370, 140}));
  EXPECT_EQ(s.min_height, 476);
  EXPECT_GE(s.placements.size(), 2u);
  EXPECT_EQ(s.placements.back(), "size 1180 760");
}

TEST(WindowLayout, ANewerRequestTakesOverFromWhereTheOlderLeftTheWindow) {
  auto window = new_window();
  WindowLayoutState state;
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Scan, true, std::nullopt));
  // Gives the first animation time to get under way. The final state must be the same however far
  // it came.
  std::this_thread::sleep_for(40ms);
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Home, true, 300));
  const auto s = settled(*window, [](const VirtualWindow::State& s) {
    return s.inner == PhysicalSize{720, 300};
  });
  EXPECT_EQ(s.inner, (PhysicalSize{720, 300}));
  EXPECT_EQ(s.min_height, 240);  // the first run never reached its end
  EXPECT_EQ(state.generation()->load(), 2u);
}

// A frame that had passed its check when a newer request came lands before that request's
// placement, never after it.
TEST(WindowLayout, AFrameUnderWayNeverLandsAfterANewerRequest) {
  auto window = new_window();
  WindowLayoutState state;
  // Must be set before the request, so that the animation's first placement is the one that
  // blocks.
  window->hold_next_placement();
  ASSERT_TRUE(window_apply_view_layout(*window, state, WindowView::Scan, true, std::nullopt));
  while (window->waiting() == 0) std::this_thread::sleep_for(1ms);  // the first frame is placing
  // Runs on its own thread because this request may have to wait for the held frame; on the test's
  // thread it could block the release below.
  auto newer = std::async(std::launch::async, [&] {
    return window_apply_view_layout(*window, state, WindowView::Home, false, 300).has_value();
  });
  // Gives the newer request time to reach the point of conflict. Whether it has finished by then
  // does not matter, so the wait's answer is dropped.
  static_cast<void>(newer.wait_for(300ms));
  // Has to come before newer.get(), which would otherwise wait for a request that may itself be
  // waiting for the held frame.
  window->release();
  EXPECT_TRUE(newer.get());
  // There is no condition to reach here, only the quiet time, so that a late frame of the older
  // run would still be seen.
  const auto s = settled(*window, [](const VirtualWindow::State&) { return true; });
  EXPECT_EQ(s.inner, (PhysicalSize{720, 300}));
  EXPECT_EQ(s.min_height, 240);
  EXPECT_EQ(s.placements.back(), "size 720 300");
}

TEST(WindowLayout, AFailingOperationAnswersItsTextAndKeepsTheView) {
  auto window = new_window();
  WindowLayoutState state;
  window->fail_with("the window is gone");
  auto failed = window_apply_view_layout(*window, state, WindowView::Scan, false, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the window is gone");
  // exchange_view answers the view it replaces. Getting Scan back shows that the failed request
  // had already recorded its view.
  EXPECT_EQ(state.exchange_view(WindowView::Home), WindowView::Scan);
}

}  // namespace
}  // namespace tallowbee::shell
