// A window that exists only in memory, for the loopback test bridge and in-process tests. A
// test reads what was done to it, makes its operations fail, holds them until released (to
// stand for a call that waits), and queues the answers of its chooser dialog; with nothing
// queued the dialog answers as cancelled.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/shell/window.h"

namespace tallowbee::shell {

class VirtualWindow final : public Window {
 public:
  explicit VirtualWindow(std::string label) : label_(std::move(label)) {}

  std::string_view label() const override { return label_; }
  WindowResult<bool> is_maximized() override;
  WindowResult<> maximize() override;
  WindowResult<> unmaximize() override;
  WindowResult<> minimize() override;
  WindowResult<> close() override;
  WindowResult<> start_dragging() override;
  void open_dialog(DialogOptions options, std::function<void(DialogAnswer)> done) override;
  WindowResult<> set_resizable(bool resizable) override;
  WindowResult<> set_maximizable(bool maximizable) override;
  WindowResult<> set_min_size(double width, double height) override;
  WindowResult<double> scale_factor() override;
  WindowResult<PhysicalSize> inner_size() override;
  WindowResult<PhysicalSize> outer_size() override;
  WindowResult<PhysicalPosition> outer_position() override;
  WindowResult<std::optional<MonitorWorkArea>> current_monitor() override;
  WindowResult<NativeWindowHandle> native_handle() override;
  WindowResult<> set_position(double x, double y) override;
  WindowResult<> set_size(double width, double height) override;
  // There is no compositor: fails, so an animation paces itself.
  WindowResult<> wait_for_frame() override;

  struct State {
    bool maximized = false;
    bool minimized = false;
    bool closed = false;
    int drags = 0;
    int operations = 0;  // every operation that ran, failed ones included
    std::optional<DialogOptions> last_dialog;
    // The geometry, as a window of the configuration opens.
    bool resizable = false;
    bool maximizable = false;
    double min_width = 720, min_height = 240;
    double scale = 1.0;
    PhysicalSize inner{720, 476};
    PhysicalSize frame{0, 0};  // outer size minus inner size
    PhysicalPosition position{600, 282};
    std::optional<MonitorWorkArea> monitor = MonitorWorkArea{{0, 0}, {1920, 1040}, 1.0};
    // Every geometry setter that ran, in order: "position 10 20", "size 720 300".
    std::vector<std::string> placements;
  };
  State state() const;
  // Changes the state directly, as the user or the system would.
  void change(const std::function<void(State&)>& edit);

  // Every later operation fails with this text, or succeeds again with none.
  void fail_with(std::optional<std::string> message);
  // Every later operation throws, as a faulty body would; false stops it.
  void throw_on_operations(bool enabled);
  // While held, operations wait inside the call until release().
  void hold();
  // Only the next set_position waits, whoever calls it, until release().
  void hold_next_placement();
  void release();
  // The number of operations waiting in a hold.
  int waiting() const;
  void queue_dialog_answer(DialogAnswer answer);

 private:
  WindowResult<> run(const std::function<void(State&)>& change, bool placement = false);

  std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  State state_;
  std::optional<std::string> failure_;
  bool throwing_ = false;
  bool held_ = false;
  bool hold_next_placement_ = false;
  bool placement_held_ = false;
  int waiting_ = 0;
  std::deque<DialogAnswer> answers_;
};

}  // namespace tallowbee::shell
