/*
 * Looks up the page's path among the stored basket records, then hands the matching record's own
 * path to the reveal callback. Failures at each stage come back as a CommandError with text for
 * the page.
 */
#include "tallowbee/cleanup/basket_reveal.h"

#include <optional>

#include "tallowbee/cleanup/paths.h"
#include "tallowbee/cleanup/review.h"
#include "tallowbee/persistence/store.h"

namespace tallowbee::commands::cleanup {

std::expected<NoValue, CommandError> reveal_cleanup_basket_item(
    std::string path, backend::BackendState& state,
    const ::tallowbee::cleanup::RevealInFileManager& reveal) {
  // A copy of the path, because the record may not be touched once the store lock is released at
  // the end of the block below. The file manager is then called without that lock.
  std::optional<std::string> stored;
  {
    auto store = backend::lock_store(state);
    if (!store) return std::unexpected(CommandError{std::string(backend::kStoreUnavailableText)});
    for (const auto& record : (*store)->basket.records) {
      if (!::tallowbee::cleanup::same_normalized_path(record.path, path)) continue;
      stored = record.path;
      break;
    }
  }
  if (!stored) {
    return std::unexpected(CommandError{std::string(::tallowbee::cleanup::kNotInBasketText)});
  }
  // Asked after the lookup, so an unknown path gets the not-in-basket text in Demo Mode too.
  if (state.demo_mode()) {
    return std::unexpected(CommandError{std::string(backend::kDemoNotOnDiskText)});
  }
  if (auto shown = reveal(*stored); !shown) {
    return std::unexpected(CommandError{"Could not show " + ::tallowbee::cleanup::shown_path(*stored) +
                                        " in File Explorer: " + shown.error()});
  }
  return NoValue{};
}

}  // namespace tallowbee::commands::cleanup
