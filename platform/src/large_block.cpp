#include "tallowbee/platform/large_block.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tallowbee::platform {

namespace {

// Below this a block lives on the ordinary heap.
constexpr std::size_t kMappedFrom = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool mapped(std::size_t bytes) {
  return bytes >= kMappedFrom;
}

// Mappings are whole huge pages long, so most growth stays inside the mapping.
std::size_t mapping_length(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void* map_block(std::size_t bytes) {
  void* block = ::mmap(nullptr, mapping_length(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Only advice: without huge pages the block still works with small ones.
  ::madvise(block, mapping_length(bytes), MADV_HUGEPAGE);
  return block;
}

}  // namespace

void* resize_large_block(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept {
  if (block == nullptr) old_bytes = 0;
  if (new_bytes == 0) {
    free_large_block(block, old_bytes);
    return nullptr;
  }
  if (!mapped(new_bytes) && (block == nullptr || !mapped(old_bytes))) {
    return std::realloc(block, new_bytes);
  }
  if (block != nullptr && mapped(old_bytes) && mapped(new_bytes)) {
    const std::size_t from = mapping_length(old_bytes);
    const std::size_t to = mapping_length(new_bytes);
    if (from == to) return block;
    void* moved = ::mremap(block, from, to, MREMAP_MAYMOVE);
    // The advice goes with the mapping as it grows or moves.
    return moved == MAP_FAILED ? nullptr : moved;
  }
  // Between the heap and a mapping: copy what stays.
  void* fresh = mapped(new_bytes) ? map_block(new_bytes) : std::malloc(new_bytes);
  if (fresh == nullptr) return nullptr;
  if (block != nullptr) {
    std::memcpy(fresh, block, old_bytes < new_bytes ? old_bytes : new_bytes);
    free_large_block(block, old_bytes);
  }
  return fresh;
}

void free_large_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (mapped(bytes)) {
    ::munmap(block, mapping_length(bytes));
  } else {
    std::free(block);
  }
}

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + bytes) / kHugePage * kHugePage;
  // Only advice, like a block's own.
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void map_large_heap_blocks_apart() noexcept { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

void release_freed_heap_memory() noexcept { ::malloc_trim(0); }

}  // namespace tallowbee::platform
