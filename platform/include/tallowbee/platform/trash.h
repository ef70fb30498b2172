// The Recycle Bin of this host: the freedesktop Trash. An item on the volume of the user's
// data folder goes to $XDG_DATA_HOME/Trash (~/.local/share/Trash); an item on another volume
// to $topdir/.Trash/$uid when $topdir/.Trash is a sticky folder, else $topdir/.Trash-$uid.
// The .trashinfo file is written complete and then put in place atomically before the item
// is renamed into files/, so a file manager can always restore it. The item is moved by a
// rename within its volume, never copied: when no trash folder of its volume can be used the
// move fails and the item stays where it is. A folder with another mount inside it is refused,
// and links on the way to the data home's Trash are followed only when the user or root owns them.
#pragma once

#include <expected>
#include <string_view>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// Moves the item (a link as itself, a folder with its contents) into its volume's trash.
std::expected<void, HostError> move_to_trash(std::string_view windows_path);

}  // namespace tallowbee::platform
