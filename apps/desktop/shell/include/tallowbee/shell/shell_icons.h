// The desktop's pictures of drives and folders as PNG bytes for the page, at a square size
// of 16 to 256 pixels: an item's own icon (never a thumbnail of its contents), or a stock
// picture chosen by the kind of drive. Both read the picture as a 32-bit bitmap, put its
// pixels in red-green-blue-alpha order, repair the alpha and encode it as PNG (only the
// IHDR, IDAT and IEND chunks). Nothing here keeps state or takes a lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/platform/shell_icons.h"

namespace tallowbee::shell {

inline constexpr std::uint32_t kIconMinSize = 16;
inline constexpr std::uint32_t kIconMaxSize = 256;

// The kind of stock picture, numbered 0 to 6 in this order.
enum class DriveIconKind : std::uint8_t {
  Fixed,
  Removable,
  Network,
  Optical,
  RamDisk,
  UnknownDrive,
  Folder,
};

// Rows from the top, each pixel red, green, blue, alpha.
struct IconPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct ShellIconError {
  enum class Kind : std::uint8_t { SizeOutOfRange, CallFailed, NoColorBitmap, PngEncoding };
  Kind kind = Kind::CallFailed;
  std::uint32_t size = 0;  // SizeOutOfRange
  std::string call;        // CallFailed: the failed call's name
  std::string error;       // CallFailed: its error text; PngEncoding: the encoder's text

  std::string text() const;
};

using PngBytes = std::vector<std::uint8_t>;

std::expected<PngBytes, ShellIconError> item_image(std::string_view path, std::uint32_t size);
std::expected<PngBytes, ShellIconError> stock_icon_image(DriveIconKind kind, std::uint32_t size);
std::expected<IconPixels, ShellIconError> bitmap_pixels(const platform::HostBitmap& bitmap);
std::expected<PngBytes, ShellIconError> encode_png(const IconPixels& pixels);

// An item picture's alpha made straight: unchanged when any colour exceeds its alpha (it is
// straight already), else every partly transparent pixel divided by its alpha.
void straighten_alpha(IconPixels& pixels);
// A stock picture without any alpha takes it from its mask: opaque where the mask's first
// byte is 0, transparent elsewhere; a mask of another size changes nothing.
void alpha_from_mask(IconPixels& pixels, const IconPixels& mask);

}  // namespace tallowbee::shell
