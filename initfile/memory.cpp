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

constexpr std::size_t kWord = sizeof(void*);
constexpr std::size_t kHead = (sizeof(Chunk) + kWord - 1) / kWord * kWord;
// A document's first chunk is small, so that small documents stay small;
// each further one is twice as large, up to a large page.
constexpr std::size_t kFirstChunk = 16 * 1024;

// In sanitizer builds the bytes of a chunk not handed out, the words in
// front of its blocks among them, are poisoned: AddressSanitizer then sees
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
  Chunk* owner = nullptr;
  std::memcpy(&owner, static_cast<const char*>(block) - kWord, kWord);
  return owner;
}

__attribute__((no_sanitize_address)) void set_owner(void* block, Chunk* owner) {
  std::memcpy(static_cast<char*>(block) - kWord, &owner, kWord);
}

void* heap_block(std::size_t size) {
  char* allocation = static_cast<char*>(ini_allocate(kWord + size));
  if (allocation == nullptr) return nullptr;
  set_owner(allocation + kWord, nullptr);
  return allocation + kWord;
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
  arena.next = static_cast<char*>(memory) + kHead;
  arena.end = static_cast<char*>(memory) + size;
  arena.next_size = size * 2 > kLargePageSize ? kLargePageSize : size * 2;
  return true;
}

}  // namespace

void* ini_take_block(Arena* arena, std::size_t size) {
  if (arena == nullptr || size > kLargestArenaBlock) return heap_block(size);
  const std::size_t needed = kWord + (size + kWord - 1) / kWord * kWord;
  if (static_cast<std::size_t>(arena->end - arena->next) < needed && !start_chunk(*arena)) return nullptr;
  char* block = arena->next + kWord;
  arena->next += needed;
  ++arena->chunk->live;
  set_owner(block, arena->chunk);
  unpoison(block, size);
  return block;
}

void ini_give_back_block(void* block) {
  if (block == nullptr) return;
  Chunk* owner = owner_of(block);
  if (owner == nullptr) {
    ini_release(static_cast<char*>(block) - kWord);
    return;
  }
  const std::size_t to_end =
      static_cast<std::size_t>(reinterpret_cast<char*>(owner) + owner->size - static_cast<char*>(block));
  poison(block, block_size(block, to_end < kLargestArenaBlock ? to_end : kLargestArenaBlock));
  drop(owner);
}

void* ini_regrow_block(void* block, std::size_t size, std::size_t new_size) {
  if (owner_of(block) == nullptr) {
    void* moved = ini_reallocate(static_cast<char*>(block) - kWord, kWord + new_size);
    return moved == nullptr ? nullptr : static_cast<char*>(moved) + kWord;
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
