#include "memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/platform.h"
#include "platform/test_seam.h"

using namespace initfile::platform;

namespace initfile::detail {

void* ini_allocate(std::size_t size) { return KIV_ALLOCATION_FAILS() ? nullptr : std::malloc(size); }

void* ini_reallocate(void* block, std::size_t size) {
  return KIV_ALLOCATION_FAILS() ? nullptr : std::realloc(block, size);
}

void ini_release(void* block) { std::free(block); }

struct Chunk {
  std::size_t live;  // blocks not given back, and the arena's hold
  std::size_t size;  // of the whole chunk, this head included
};

namespace {

// In front of each block, 4 bytes give its distance from the start of its
// chunk, 0 for a block of its own on the heap. Blocks are aligned to 8, so
// these bytes lie in the last half of the 8 before a block; they are read
// and written past the sanitizer, which sees them poisoned.
using Distance = std::uint32_t;
constexpr std::size_t kAlign = 8;
constexpr std::size_t kOwnerBytes = sizeof(Distance);
constexpr std::size_t kHead = (sizeof(Chunk) + kAlign - 1) / kAlign * kAlign;
// A heap block starts this far into its allocation.
constexpr std::size_t kHeapFront = kAlign;

// A document's first chunk is small, so that small documents stay small;
// each further one is twice as large, up to a large page.
constexpr std::size_t kFirstChunk = 16 * 1024;

// In sanitizer builds the bytes of a chunk not handed out, those in front
// of its blocks among them, are poisoned: AddressSanitizer then sees
// an overrun from one block into the next.
#if defined(__SANITIZE_ADDRESS__)
void poison(const void* at, std::size_t size) { ASAN_POISON_MEMORY_REGION(at, size); }
void unpoison(const void* at, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(at, size); }
// The bytes of a block given back: up to the first poisoned one.
std::size_t block_size(const void* block, std::size_t most) {
  const void* poisoned = __asan_region_is_poisoned(const_cast<void*>(block), most);
  return poisoned == nullptr
             ? most
             : static_cast<std::size_t>(static_cast<const char*>(poisoned) - static_cast<const char*>(block));
}
#else
void poison(const void*, std::size_t) {}
void unpoison(const void*, std::size_t) {}
std::size_t block_size(const void*, std::size_t) { return 0; }
#endif

__attribute__((no_sanitize_address)) Chunk* owner_of(const void* block) {
  const Distance distance = *reinterpret_cast<const Distance*>(static_cast<const char*>(block) - kOwnerBytes);
  return distance == 0
             ? nullptr
             : reinterpret_cast<Chunk*>(const_cast<char*>(static_cast<const char*>(block)) - distance);
}

__attribute__((no_sanitize_address)) void set_distance(void* block, Distance distance) {
  *reinterpret_cast<Distance*>(static_cast<char*>(block) - kOwnerBytes) = distance;
}

void* heap_block(std::size_t size) {
  char* allocation = static_cast<char*>(ini_allocate(kHeapFront + size));
  if (allocation == nullptr) return nullptr;
  set_distance(allocation + kHeapFront, 0);
  return allocation + kHeapFront;
}

void release_chunk(Chunk* chunk) {
  const std::size_t size = chunk->size;
  unpoison(chunk, size);
  if (size >= kLargePageSize)
    plat_release_pages(chunk, size);
  else
    ini_release(chunk);
}

void drop(Chunk* chunk) {
  if (--chunk->live == 0) release_chunk(chunk);
}

// The arena's next chunk; false when memory runs out.
bool start_chunk(Arena& arena) {
  const std::size_t size = arena.next_size < kFirstChunk ? kFirstChunk : arena.next_size;
  void* memory = KIV_ALLOCATION_FAILS()   ? nullptr
                 : size >= kLargePageSize ? plat_allocate_pages(size)
                                          : std::malloc(size);
  if (memory == nullptr) return false;
  auto* chunk = static_cast<Chunk*>(memory);
  chunk->live = 1;
  chunk->size = size;
  poison(static_cast<char*>(memory) + kHead, size - kHead);
  ini_leave_arena(arena);
  arena.chunk = chunk;
  arena.next = static_cast<char*>(memory) + kHead + kAlign - kOwnerBytes;
  arena.end = static_cast<char*>(memory) + size;
  arena.next_size = size * 2 > kLargePageSize ? kLargePageSize : size * 2;
  return true;
}

}  // namespace

void* ini_take_block(Arena* arena, std::size_t size) {
  if (arena == nullptr || size > kLargestArenaBlock) return heap_block(size);
  // `next` is where the next block's distance goes, 4 bytes before an
  // aligned address.
  if (arena->chunk == nullptr || static_cast<std::size_t>(arena->end - arena->next) < kOwnerBytes + size) {
    if (!start_chunk(*arena)) return nullptr;
  }
  char* block = arena->next + kOwnerBytes;
  const auto after = reinterpret_cast<std::uintptr_t>(block + size);
  const auto following = (after + kOwnerBytes + kAlign - 1) / kAlign * kAlign - kOwnerBytes;
  // A block that ends in the chunk's last four bytes leaves no room for the
  // next one's distance: `next` stops at the end, and the next block goes
  // to a new chunk.
  const auto end = reinterpret_cast<std::uintptr_t>(arena->end);
  arena->next = reinterpret_cast<char*>(following < end ? following : end);
  ++arena->chunk->live;
  set_distance(block, static_cast<Distance>(block - reinterpret_cast<char*>(arena->chunk)));
  unpoison(block, size);
  return block;
}

void ini_give_back_block(void* block) {
  if (block == nullptr) return;
  Chunk* owner = owner_of(block);
  if (owner == nullptr) {
    ini_release(static_cast<char*>(block) - kHeapFront);
    return;
  }
  const std::size_t to_end =
      static_cast<std::size_t>(reinterpret_cast<char*>(owner) + owner->size - static_cast<char*>(block));
  poison(block, block_size(block, to_end < kLargestArenaBlock ? to_end : kLargestArenaBlock));
  drop(owner);
}

void* ini_regrow_block(void* block, std::size_t size, std::size_t new_size) {
  if (owner_of(block) == nullptr) {
    void* moved = ini_reallocate(static_cast<char*>(block) - kHeapFront, kHeapFront + new_size);
    return moved == nullptr ? nullptr : static_cast<char*>(moved) + kHeapFront;
  }
  void* moved = heap_block(new_size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, size < new_size ? size : new_size);
  ini_give_back_block(block);
  return moved;
}

void ini_leave_arena(Arena& arena) {
  if (arena.chunk != nullptr) drop(arena.chunk);
  arena.chunk = nullptr;
  arena.next = arena.end = nullptr;
}

}  // namespace initfile::detail
