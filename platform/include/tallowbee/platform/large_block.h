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

// Asks for the whole 2 MiB pages inside `bytes` from `data`, memory not yet touched, to be
// backed by huge pages, as a large block is: for a big array filled at once.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

// Has the heap map every allocation of 1 MiB or more on its own, so that freeing it gives it
// back to the system. Left to itself the heap raises that bound to the largest block freed so
// far, after which a finished scan's per-node tables come from the threads' arenas and stay
// there, in pieces, once the scan is let go. For the process's start.
void map_large_heap_blocks_apart() noexcept;

// Hands the pages of freed heap memory back to the system. The heap keeps what a thread
// freed for that thread's next allocations, in every thread's own arena; after a large
// structure built by many threads is let go, that is most of it.
void release_freed_heap_memory() noexcept;

}  // namespace tallowbee::platform
