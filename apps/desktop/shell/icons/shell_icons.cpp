/*
 * Turns the desktop's icons for files and for drive kinds into PNG bytes. An image request first
 * has its size checked, then gets a bitmap from the platform layer, which bitmap_pixels converts
 * from BGRA to RGBA. Item icons then have premultiplied alpha undone, while stock icons may take
 * their alpha from a separate mask. Both end in encode_png. A failure at any of these steps
 * returns a ShellIconError, and failed platform lookups are reported under Windows call names.
 */
#include "tallowbee/shell/shell_icons.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <string_view>

#include <fmt/format.h>

namespace tallowbee::shell {
namespace {

// The call name is chosen by the caller and may differ from the one in the host error, whose
// message is kept as it is.
std::unexpected<ShellIconError> call_failed(std::string_view call, const platform::HostError& e) {
  return std::unexpected(
      ShellIconError{ShellIconError::Kind::CallFailed, 0, std::string(call), e.message()});
}

std::unexpected<ShellIconError> out_of_range(std::uint32_t size) {
  return std::unexpected(ShellIconError{ShellIconError::Kind::SizeOutOfRange, size, {}, {}});
}

// Both ends are included, as the "..=" in the error text says.
bool size_in_range(std::uint32_t size) {
  return size >= kIconMinSize && size <= kIconMaxSize;
}

// The desktop's icon names per kind, the best first; the theme takes the first it has.
std::vector<std::string_view> stock_names(DriveIconKind kind) {
  switch (kind) {
    case DriveIconKind::Fixed:
      return {"drive-harddisk"};
    case DriveIconKind::Removable:
      return {"drive-removable-media", "media-removable", "drive-harddisk"};
    case DriveIconKind::Network:
      return {"network-server", "folder-remote", "drive-harddisk"};
    case DriveIconKind::Optical:
      return {"drive-optical", "media-optical", "drive-harddisk"};
    case DriveIconKind::RamDisk:
      return {"drive-harddisk-solidstate", "media-flash", "drive-harddisk"};
    case DriveIconKind::UnknownDrive:
      return {"drive-harddisk"};
    case DriveIconKind::Folder:
      return {"folder"};
  }
  // Reached only by a value outside the enumerators, which then gets the plain disk icon.
  return {"drive-harddisk"};
}

// Passed to libpng as its error and its output pointer. It borrows the byte vector, which must
// outlive the encoding.
struct PngWrite {
  PngBytes* out;
  std::string error;
};

// Holds no object with a destructor across the jump.
bool write_png(const IconPixels& pixels, PngWrite& sink) {
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, &sink,
      +[](png_structp p, png_const_charp message) {
        // The message is saved before the jump because libpng forbids an error handler to return,
        // and after the jump the text may be gone.
        static_cast<PngWrite*>(png_get_error_ptr(p))->error = message;
        png_longjmp(p, 1);
      },
      +[](png_structp, png_const_charp) {});
  if (png == nullptr) {
    sink.error = "the encoder could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first; a later libpng error comes back here with 1 and is cleaned up in
  // this branch. It must therefore stand before the calls below that can fail. When info is null
  // no handler has run, so the error text is still empty and gets a general one.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (sink.error.empty()) sink.error = "the encoder could not start";
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(
      png, &sink,
      +[](png_structp p, png_bytep data, png_size_t length) {
        auto* s = static_cast<PngWrite*>(png_get_io_ptr(p));
        s->out->insert(s->out->end(), data, data + length);
      },
      +[](png_structp) {});
  png_set_IHDR(png, info, pixels.width, pixels.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 1 is zlib's fastest: a somewhat larger file for less time.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    // The offset is widened before multiplying so that it cannot wrap in 32 bits. At width 16, row
    // 3 starts at byte 3 * 16 * 4 = 192.
    png_write_row(png, pixels.pixels.data() + static_cast<std::size_t>(y) * pixels.width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string ShellIconError::text() const {
  switch (kind) {
    case Kind::SizeOutOfRange:
      return fmt::format("icon size {} is outside {}..={}", size, kIconMinSize, kIconMaxSize);
    case Kind::CallFailed:
      return call + " failed: " + error;
    case Kind::NoColorBitmap:
      return "the icon has no color bitmap";
    case Kind::PngEncoding:
      return "PNG encoding failed: " + error;
  }
  return {};
}

std::expected<IconPixels, ShellIconError> bitmap_pixels(const platform::HostBitmap& bitmap) {
  if (bitmap.width == 0 || bitmap.height == 0) {
    return std::unexpected(ShellIconError{ShellIconError::Kind::NoColorBitmap, 0, {}, {}});
  }
  IconPixels out;
  // Bitmap dimensions are signed, and the size is their magnitude. The rows are not reordered for
  // a negative height.
  out.width = static_cast<std::uint32_t>(bitmap.width < 0 ? -bitmap.width : bitmap.width);
  out.height = static_cast<std::uint32_t>(bitmap.height < 0 ? -bitmap.height : bitmap.height);
  const std::size_t bytes = static_cast<std::size_t>(out.width) * out.height * 4;
  // A short buffer is refused before anything is read from it. A longer one is accepted and its
  // surplus left out below, so the result has exactly the length encode_png demands.
  if (bitmap.bgra.size() < bytes) {
    return std::unexpected(ShellIconError{ShellIconError::Kind::CallFailed, 0, "GetDIBits",
                                          platform::system_error_text(platform::hresult_from_win32(
                                              platform::win32::kInvalidParameter))});
  }
  out.pixels.assign(bitmap.bgra.begin(), bitmap.bgra.begin() + static_cast<std::ptrdiff_t>(bytes));
  // Swaps blue and red: bytes 10, 20, 30, 255 become 30, 20, 10, 255.
  for (std::size_t i = 0; i < bytes; i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
  return out;
}

std::expected<PngBytes, ShellIconError> encode_png(const IconPixels& pixels) {
  PngBytes out;
  PngWrite sink{&out, {}};
  // write_png reads whole rows without checking bounds, so the buffer must match the dimensions
  // exactly. An empty picture is refused here too.
  if (pixels.width == 0 || pixels.height == 0 ||
      pixels.pixels.size() != static_cast<std::size_t>(pixels.width) * pixels.height * 4) {
    return std::unexpected(ShellIconError{
        ShellIconError::Kind::PngEncoding, 0, {}, "the pixels do not fill the picture"});
  }
  if (!write_png(pixels, sink)) {
    return std::unexpected(ShellIconError{ShellIconError::Kind::PngEncoding, 0, {}, sink.error});
  }
  return out;
}

void straighten_alpha(IconPixels& pixels) {
  auto& p = pixels.pixels;
  for (std::size_t i = 0; i + 3 < p.size(); i += 4) {
    // A premultiplied colour can never exceed its alpha. One that does shows the picture is
    // already straight, so it is left untouched; hence this full pass before any pixel is changed.
    if (p[i] > p[i + 3] || p[i + 1] > p[i + 3] || p[i + 2] > p[i + 3]) return;
  }
  for (std::size_t i = 0; i + 3 < p.size(); i += 4) {
    const unsigned a = p[i + 3];
    // Alpha 0 would divide by zero, and at 255 both forms are the same.
    if (a == 0 || a == 255) continue;
    for (std::size_t c = i; c < i + 3; ++c) {
      // Adding half of the alpha rounds to nearest. Colour 64 at alpha 128 gives (16320 + 64) /
      // 128 = 128.
      p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
}

void alpha_from_mask(IconPixels& pixels, const IconPixels& mask) {
  // With other dimensions the same index would mean another pixel, so the alpha stays as it was.
  if (mask.width != pixels.width || mask.height != pixels.height) return;
  for (std::size_t i = 0; i + 3 < pixels.pixels.size(); i += 4) {
    // A zero in the mask means opaque and anything else transparent. The first byte of a mask
    // pixel decides for the whole pixel.
    pixels.pixels[i + 3] = mask.pixels[i] == 0 ? 255 : 0;
  }
}

std::expected<PngBytes, ShellIconError> item_image(std::string_view path, std::uint32_t size) {
  if (!size_in_range(size)) return out_of_range(size);
  auto bitmap = platform::item_icon_bitmap(path, size);
  if (!bitmap) {
    const std::string_view call = bitmap.error().call();
    // Failing to map the path or query the file counts as not finding the item; other failures
    // count as not getting its image.
    return call_failed(
        call == std::string_view("g_file_query_info") || call == std::string_view("map_path")
            ? "SHCreateItemFromParsingName"
            : "IShellItemImageFactory::GetImage",
        bitmap.error());
  }
  auto pixels = bitmap_pixels(*bitmap);
  if (!pixels) return std::unexpected(pixels.error());
  straighten_alpha(*pixels);
  return encode_png(*pixels);
}

std::expected<PngBytes, ShellIconError> stock_icon_image(DriveIconKind kind, std::uint32_t size) {
  if (!size_in_range(size)) return out_of_range(size);
  const auto names = stock_names(kind);
  auto icon = platform::theme_icon(names, size);
  if (!icon) {
    const bool none = icon.error().call() == std::string_view("gtk_icon_theme_choose_icon");
    return call_failed(none ? "SHGetStockIconInfo" : "SHDefExtractIconW", icon.error());
  }
  auto pixels = bitmap_pixels(icon->color);
  if (!pixels) return std::unexpected(pixels.error());
  // An icon whose alpha is zero throughout would be invisible, so that alpha is taken as missing
  // and the mask is used instead. One nonzero value is enough to keep the icon's own alpha.
  bool any_alpha = false;
  for (std::size_t i = 3; i < pixels->pixels.size() && !any_alpha; i += 4)
    any_alpha = pixels->pixels[i] != 0;
  if (!any_alpha && icon->mask) {
    // A mask that cannot be converted is passed over and does not fail the request.
    if (auto mask = bitmap_pixels(*icon->mask)) alpha_from_mask(*pixels, *mask);
  }
  return encode_png(*pixels);
}

}  // namespace tallowbee::shell
