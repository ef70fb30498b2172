// Showing an item of the stored cleanup basket in the file manager. The page's path is only a
// key: the item shown is the stored record it names, in its stored form, so no path the page
// makes up reaches the file manager.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/error.h"

namespace tallowbee::cleanup {

inline constexpr std::string_view kNotInBasketText = "That item is not in the Cleanup Basket";

// The file manager's reveal: selects a Windows-form path in its folder, or its failure text.
using RevealInFileManager = std::function<std::expected<void, std::string>(std::string_view)>;

}  // namespace tallowbee::cleanup

namespace tallowbee::commands::cleanup {

std::expected<NoValue, CommandError> reveal_cleanup_basket_item(
    std::string path, backend::BackendState& state,
    const ::tallowbee::cleanup::RevealInFileManager& reveal);

}  // namespace tallowbee::commands::cleanup
