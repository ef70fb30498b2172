// The first page of a PDF as a PNG data URL, at most 1024 pixels a side and never enlarged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/inspection_worker/protocol.h"

namespace tallowbee::inspection_worker {

inline constexpr std::size_t kMaxPreviewPngBytes = 5'242'880;

struct PagePixelSize {
  float scale = 1;
  std::uint16_t width = 1;
  std::uint16_t height = 1;
};

// The picture size of a page of `width` x `height` points, in 32-bit floating point: the
// scale that fits the page into 1024 x 1024 without enlarging it, each side rounded down and
// kept within 1..1024.
PagePixelSize pdf_page_pixel_size(float width, float height);

// An 8-bit RGBA PNG of `rgba` (four bytes a pixel, rows `stride` bytes apart); none when the
// encoder fails.
std::optional<std::string> encode_rgba_png(const std::uint8_t* rgba, std::uint32_t width,
                                           std::uint32_t height, std::size_t stride);

// Reads at most `expected_bytes` of the file (refusing more than 8 MiB up front), notices a
// file that changed since it was measured, and renders page 1 on white.
ItemPreview render_pdf_preview(std::string_view path, std::uint64_t expected_bytes);

}  // namespace tallowbee::inspection_worker
