// WindowView: the window layouts that the page can ask the shell for.
#pragma once

#include <array>
#include <cstdint>

#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

// Names the layouts that window_apply_view_layout takes as its "view" argument, such as "home",
// and attaches a doc text to each value.
enum class WindowView : std::uint8_t { Home, Scan };

template <>
struct WireShape<WindowView> {
  static constexpr TypeInfo info{
      "WindowView", declared_here(kWindowLayoutModule),
      " The two window layouts that the shell can apply, keyed by the front end's route."};
  static constexpr auto names = std::to_array<std::string_view>({"home", "scan"});
  // Runs parallel to names by position: docs[1] describes "scan". A new view needs an entry in
  // both arrays.
  static constexpr auto docs = std::to_array<std::string_view>({
      " The drive overview: compact, fixed size, neither resizable nor maximisable.",
      " The scan view: a large working size, resizable and maximisable.",
  });
};

}  // namespace tallowbee::commands
