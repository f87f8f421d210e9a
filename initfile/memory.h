// The library's heap, in one place so that tests can make it run out, and
// the arenas that documents take their items from.
#pragma once

#include <cstddef>

namespace initfile::detail {

void* ini_allocate(std::size_t size);
// Like realloc: null on failure, and `block` is then left as it was.
void* ini_reallocate(void* block, std::size_t size);
void ini_release(void* block);

// ---- Arenas --------------------------------------------------------------------
// A loaded document's entries, sections and entry arrays come from large
// chunks owned by its arena, rather than one heap block each. Every block
// taken, from a chunk or from the heap, has one word in front naming its
// chunk (null for a block of its own on the heap), so that any block can be
// given back alone. A chunk counts its live blocks, and the arena's hold on
// the chunk it is filling as one more: it goes when the last goes.

struct Chunk;

struct Arena {
  Chunk* chunk = nullptr;  // the chunk being filled
  char* next = nullptr;    // its first free byte
  char* end = nullptr;
  std::size_t next_size = 0;  // the size of the chunk to take next
};

// Blocks larger than this are taken from the heap, each on its own.
inline constexpr std::size_t kLargestArenaBlock = 16 * 1024;

// A block of `size` bytes, aligned for pointers: from `arena`'s chunks, or
// on the heap when `arena` is null or the block is large. Null when memory
// runs out.
void* ini_take_block(Arena* arena, std::size_t size);
// Gives back a block from ini_take_block.
void ini_give_back_block(void* block);
// The block holding the first `size` of its bytes, now with room for
// `new_size`: a heap block is resized, a block from a chunk moves to the
// heap. Null when memory runs out; `block` is then left as it was.
void* ini_regrow_block(void* block, std::size_t size, std::size_t new_size);
// Drops the arena's hold on the chunk it is filling.
void ini_leave_arena(Arena& arena);

}  // namespace initfile::detail
