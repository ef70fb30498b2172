#include "tallowbee/platform/large_block.h"

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

namespace tallowbee::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

void fill(void* block, std::size_t from, std::size_t to) {
  auto* bytes = static_cast<std::uint8_t*>(block);
  for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
}

bool kept(const void* block, std::size_t to) {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  for (std::size_t i = 0; i < to; ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(i * 7 + i / 256)) return false;
  }
  return true;
}

// A block keeps its bytes through every kind of resize: on the heap, from the heap into a
// mapping, inside one mapping, into a larger mapping and back onto the heap.
TEST(LargeBlock, ResizesKeepTheBytesThatStay) {
  const std::size_t sizes[] = {100,      3 * kMiB, 5 * kMiB,  5 * kMiB + 10, 6 * kMiB,
                               40 * kMiB, 9 * kMiB, 64,        4 * kMiB,      1};
  void* block = nullptr;
  std::size_t size = 0;
  std::size_t filled = 0;
  for (const std::size_t wanted : sizes) {
    void* resized = resize_large_block(block, size, wanted);
    ASSERT_NE(resized, nullptr) << wanted;
    block = resized;
    size = wanted;
    filled = std::min(filled, size);
    ASSERT_TRUE(kept(block, filled)) << "after resizing to " << wanted;
    fill(block, filled, size);
    filled = size;
  }
  EXPECT_EQ(resize_large_block(block, size, 0), nullptr);
}

TEST(LargeBlock, FreesEitherKind) {
  for (const std::size_t size : {std::size_t{16}, 8 * kMiB}) {
    void* block = resize_large_block(nullptr, 0, size);
    ASSERT_NE(block, nullptr);
    fill(block, 0, size);
    free_large_block(block, size);
  }
  free_large_block(nullptr, 0);
}

}  // namespace
}  // namespace tallowbee::platform
