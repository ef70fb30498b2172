// Permanent removal of one item, a folder with everything in it, by directory descriptors:
// every name is opened relative to its folder with O_NOFOLLOW and removed with unlinkat, so a
// link is removed as itself and its target is never reached. The removal stays on the item's
// own mount: a folder below it that is the root of another mount (a bind mount of the same
// file system included) is not entered, is reported, and keeps its folders from being removed.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// Called for each entry inside the item that could not be removed, with its Windows path.
using InnerRemovalFailure = std::function<void(std::string_view windows_path, const HostError&)>;

// Removes the item. The error is the item's own: a folder that kept an entry fails with
// ERROR_DIR_NOT_EMPTY after its inner failures were reported; the item being a mount root
// fails with ERROR_NOT_SAME_DEVICE.
std::expected<void, HostError> remove_item_tree(std::string_view windows_path,
                                                const InnerRemovalFailure& inner_failure);

}  // namespace tallowbee::platform
