/*
 * Turns the first page of a PDF file into a PNG data URL, or into a reason why there is none.
 * render_pdf_preview reads the file into memory and checks its size twice, and only then hands the
 * bytes to render_first_page. That function gets the picture size from pdf_page_pixel_size,
 * renders, reorders the pixels and encodes them with encode_rgba_png. Failures travel as
 * ItemPreview values, and exceptions derived from std::exception end here.
 */
#include "pdf_preview.h"

#include <png.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "tallowbee/platform/item_metadata.h"
#include "tallowbee/platform/readable_file.h"

namespace tallowbee::inspection_worker {
namespace {

constexpr float kLargestSide = 1024;

ItemPreview unavailable(PreviewUnavailableReason reason) {
  return {ItemPreview::Unavailable{reason, kMaxWorkerReadBytes}};
}

// The lower bound keeps one pixel for a very thin page: 3000 x 2 points scales by 0.341, so the
// height of 0.68 floors to 0 and becomes 1.
std::uint16_t side(float pixels) {
  return static_cast<std::uint16_t>(std::clamp(std::floor(pixels), 1.0f, kLargestSide));
}

void ignore_renderer_message(const std::string&, void*) {}

// Reads the file into `buffer`; false on an open or read failure.
bool read_exactly_up_to(std::string_view path, std::uint64_t expected_bytes,
                        std::vector<char>& buffer) {
  auto file = platform::ReadableFile::open(path);
  if (!file) return false;
  buffer.resize(static_cast<std::size_t>(expected_bytes));
  std::size_t filled = 0;
  // One read may give fewer bytes than asked, so the loop goes on until the buffer is full or a
  // read gives 0.
  while (filled < buffer.size()) {
    auto n = file->read(buffer.data() + filled, buffer.size() - filled);
    if (!n) return false;
    if (*n == 0) break;
    filled += *n;
  }
  buffer.resize(filled);
  return true;
}

ItemPreview render_first_page(const std::vector<char>& bytes) {
  // The document works on `bytes` without copying them, so the buffer must outlive it. The size
  // fits an int because the caller has capped it at kMaxWorkerReadBytes.
  const std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) return unavailable(PreviewUnavailableReason::InvalidContent);
  const int pages = document->pages();
  if (pages <= 0) return unavailable(PreviewUnavailableReason::InvalidContent);
  const std::unique_ptr<poppler::page> page(document->create_page(0));
  if (!page) return unavailable(PreviewUnavailableReason::InvalidContent);

  const poppler::rectf box = page->page_rect(poppler::crop_box);
  auto width = static_cast<float>(box.width());
  auto height = static_cast<float>(box.height());
  const auto orientation = page->orientation();
  // The page box is given before rotation, so a page turned by a quarter swaps its sides: 2000 x
  // 1000 becomes 1000 x 2000.
  if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) {
    std::swap(width, height);
  }
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    return unavailable(PreviewUnavailableReason::InvalidContent);
  }
  const PagePixelSize size = pdf_page_pixel_size(width, height);

  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xFFFFFFFF);
  renderer.set_image_format(poppler::image::format_argb32);
  // At 72 dots per inch one point is one pixel. A 2000-point side has scale 0.512, so 36.864 dots
  // per inch make it 1024 pixels.
  const double resolution = 72.0 * static_cast<double>(size.scale);
  const poppler::image picture =
      renderer.render_page(page.get(), resolution, resolution, 0, 0, size.width, size.height);
  // The copy below walks size.width x size.height pixels of four bytes, so a picture of another
  // size or format must not reach it.
  if (!picture.is_valid() || picture.width() != size.width || picture.height() != size.height ||
      picture.format() != poppler::image::format_argb32) {
    return unavailable(PreviewUnavailableReason::InvalidContent);
  }

  // The renderer's pixels are 32-bit ARGB words (B, G, R, A in memory on this machine);
  // the page lies on opaque white, so no alpha needs undoing.
  const auto* source = reinterpret_cast<const std::uint8_t*>(picture.const_data());
  const std::size_t row = static_cast<std::size_t>(size.width) * 4;
  std::vector<std::uint8_t> rgba(row * size.height);
  for (std::size_t y = 0; y < size.height; ++y) {
    // Source rows may be padded, so they are stepped by the picture's own row length, while the
    // target rows are packed.
    const std::uint8_t* from = source + y * static_cast<std::size_t>(picture.bytes_per_row());
    std::uint8_t* to = rgba.data() + y * row;
    for (std::size_t x = 0; x < size.width; ++x, from += 4, to += 4) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = from[3];
    }
  }
  auto png = encode_rgba_png(rgba.data(), size.width, size.height, row);
  if (!png || png->size() > kMaxPreviewPngBytes) {
    return unavailable(PreviewUnavailableReason::InvalidContent);
  }
  return {ItemPreview::Pdf{data_url("image/png", *png), bytes.size(),
                           static_cast<std::uint64_t>(pages), size.width, size.height}};
}

}  // namespace

PagePixelSize pdf_page_pixel_size(float width, float height) {
  const float scale = std::min(std::min(kLargestSide / width, kLargestSide / height), 1.0f);
  return {scale, side(scale * width), side(scale * height)};
}

std::optional<std::string> encode_rgba_png(const std::uint8_t* rgba, std::uint32_t width,
                                           std::uint32_t height, std::size_t stride) {
  if (stride > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  const auto row_stride = static_cast<png_int_32>(stride);
  // This macro takes the variables themselves, not pointers, and runs the encoder once just to
  // learn the size; the call below runs it again to fill the buffer.
  if (!png_image_write_get_memory_size(image, size, 0, rgba, row_stride, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba, row_stride, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  png.resize(size);
  return png;
}

ItemPreview render_pdf_preview(std::string_view path, std::uint64_t expected_bytes) {
  // Comes before the file is opened, so an oversized request gets this reason even when the file
  // is missing.
  if (expected_bytes > kMaxWorkerReadBytes) return unavailable(PreviewUnavailableReason::TooLarge);
  std::vector<char> bytes;
  bytes.reserve(static_cast<std::size_t>(expected_bytes));
  if (!read_exactly_up_to(path, expected_bytes, bytes)) {
    return unavailable(PreviewUnavailableReason::Unavailable);
  }
  if (bytes.size() != expected_bytes) return unavailable(PreviewUnavailableReason::Changed);
  // A longer file still fills the buffer: with 10 bytes expected and 11 in the file, the read
  // stops at 10 and only this second measurement shows the change.
  auto measured = platform::read_item_metadata(path);
  if (!measured || measured->size != expected_bytes) {
    return unavailable(PreviewUnavailableReason::Changed);
  }
  // Poppler writes its messages to standard error by default; the empty handler drops them.
  poppler::set_debug_error_function(ignore_renderer_message, nullptr);
  try {
    return render_first_page(bytes);
  } catch (const std::exception&) {
    return unavailable(PreviewUnavailableReason::InvalidContent);
  }
}

}  // namespace tallowbee::inspection_worker
