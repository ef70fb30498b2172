// Memory for large arrays that grow while a scan fills them.
//
// A tree of millions of nodes is filled page by page, and on a virtual machine every first
// touch of a 4 KiB page is a costly fault. Blocks from a few MiB on are mapped on their own
// with the advice to back them by 2 MiB pages, and grow by moving their pages, not copying.
#pragma once

#include <cstddef>

namespace tallowbee::platform {

// Gives `block` (null for none), which was last given `old_bytes`, a size of `new_bytes`:
// its first min(old_bytes, new_bytes) bytes are kept, the rest is unset. Returns the block,
// which may have moved, or null when the memory is not there; the old block then stays.
// A size of 0 frees the block and returns null.
void* resize_large_block(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept;

// Frees a block last given `bytes`.
void free_large_block(void* block, std::size_t bytes) noexcept;

}  // namespace tallowbee::platform
