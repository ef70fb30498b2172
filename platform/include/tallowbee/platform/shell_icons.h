// The desktop's pictures of items, as the bitmaps the shell's picture code reads: an item's
// icon through GIO (content type -> themed icon) and the icon theme at a square size, and
// named theme icons for the stock pictures. Each call keeps its own icon theme object, so
// calls may run on many threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// A 32-bit bitmap in the shape of a device-independent one: blue, green, red, alpha per
// pixel, rows from the top, width x height x 4 bytes.
struct HostBitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

// The item's icon (never a thumbnail of its contents) at size x size, alpha premultiplied
// as an image factory gives it. A missing item fails with ERROR_FILE_NOT_FOUND from the
// call "g_file_query_info"; a theme without a fitting icon with ERROR_NOT_FOUND from
// "gtk_icon_theme_lookup_by_gicon".
std::expected<HostBitmap, HostError> item_icon_bitmap(std::string_view windows_path,
                                                      std::uint32_t size);

// An icon with its colour bitmap (straight alpha) and its mask (first byte 0 where the
// picture is opaque, 0xFF elsewhere).
struct HostIcon {
  HostBitmap color;
  std::optional<HostBitmap> mask;
};

// The first of `names` that the icon theme has, at size x size. None found fails with
// ERROR_NOT_FOUND from "gtk_icon_theme_choose_icon"; a file that cannot be loaded with the
// failure of "gtk_icon_info_load_icon".
std::expected<HostIcon, HostError> theme_icon(std::span<const std::string_view> names,
                                              std::uint32_t size);

}  // namespace tallowbee::platform
