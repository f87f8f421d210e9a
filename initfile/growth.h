// How the library's arrays grow: they start with room for 10 items and grow
// by 10, as every caller sees them. A section's entry array is made only
// with its first entry, so that sections without entries cost no array;
// its capacity reads 10 all the same. The loader may grow faster while it
// reads, so that huge inputs stay linear, and then gives each array the
// capacity that growth by 10 gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory.h"

namespace initfile::detail {

inline constexpr std::int32_t kGrowthStep = 10;

// The capacity that adding `count` items one by one reaches.
constexpr std::size_t capacity_for(std::size_t count) {
  return count <= kGrowthStep ? kGrowthStep : (count + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
}

// Gives `slots` a new, empty array with room for the first step of items;
// false when memory runs out.
template <typename T>
bool start_slots(T**& slots, std::int32_t& count, std::int32_t& capacity) {
  slots = static_cast<T**>(ini_allocate(sizeof(T*) * kGrowthStep));
  if (slots == nullptr) return false;
  count = 0;
  capacity = kGrowthStep;
  return true;
}

// Growing a full `capacity` to hold `needed` items: the next step, and from
// `doubling_from` on at least twice the capacity.
inline constexpr std::size_t kNeverDoubling = SIZE_MAX;
constexpr std::size_t grown_capacity(std::size_t needed, std::size_t capacity, std::size_t doubling_from) {
  const std::size_t stepped = capacity_for(needed);
  return capacity >= doubling_from && stepped < capacity * 2 ? capacity_for(capacity * 2) : stepped;
}

// The largest multiple of the step that a count can reach and still round up.
inline constexpr std::int32_t kMostSlots = (INT32_MAX - kGrowthStep) / kGrowthStep * kGrowthStep;

// An array that has no block yet: empty, with room for the first step of
// items, which append_slot makes when the first item comes.
template <typename T>
void defer_slots(T**& slots, std::int32_t& count, std::int32_t& capacity) {
  slots = nullptr;
  count = 0;
  capacity = kGrowthStep;
}

// Appends `item` to `slots` (`count` items of `capacity`), growing the
// array when it is full. False when memory runs out or the array is as
// large as it gets: nothing has changed then.
template <typename T>
bool append_slot(T**& slots, std::int32_t& count, std::int32_t& capacity, T* item,
                 std::size_t doubling_from = kNeverDoubling) {
  if (slots == nullptr) {
    slots = static_cast<T**>(ini_allocate(sizeof(T*) * static_cast<std::size_t>(capacity)));
    if (slots == nullptr) return false;
  } else if (count == capacity) {
    if (capacity >= kMostSlots) return false;
    std::size_t grown = grown_capacity(static_cast<std::size_t>(count) + 1,
                                       static_cast<std::size_t>(capacity), doubling_from);
    if (grown > static_cast<std::size_t>(kMostSlots)) grown = kMostSlots;
    void* moved = ini_reallocate(slots, sizeof(T*) * grown);
    if (moved == nullptr) return false;
    slots = static_cast<T**>(moved);
    capacity = static_cast<std::int32_t>(grown);
  }
  slots[count++] = item;
  return true;
}

// Gives an array grown faster than by steps the capacity growth by steps
// would have reached. Shrinking cannot lose items; if it fails the block is
// merely larger.
template <typename T>
void trim_slots(T**& slots, std::int32_t count, std::int32_t& capacity) {
  const auto exact = static_cast<std::int32_t>(capacity_for(static_cast<std::size_t>(count)));
  if (capacity == exact) return;
  if (void* trimmed = ini_reallocate(slots, sizeof(T*) * static_cast<std::size_t>(exact)))
    slots = static_cast<T**>(trimmed);
  capacity = exact;
}

}  // namespace initfile::detail
