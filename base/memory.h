// The run-time's memory layer. Every block the run-time takes from the heap comes from here:
// exhausted memory becomes run-time error 203, and releasing a block that this layer did not
// hand out becomes run-time error 204.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/run_error_numbers.h"

// A block of at least `size` bytes. Raises 203 when memory is exhausted; does not return then.
void* AllocateMemory(std::size_t size);

// The same, but nullptr when memory is exhausted, with no run-time error.
void* TryAllocateMemory(std::size_t size);

// Releases a block of AllocateMemory; nullptr is ignored. Raises 204 for any other pointer.
void ReleaseMemory(void* block);

// Starts and stops the layer (module 1 and shut-down).
void StartMemoryLayer();
void ReleaseThreadMemory();

// A standard allocator over the layer, for the dynamic text.
template <class T>
struct RuntimeAllocator {
  using value_type = T;
  RuntimeAllocator() = default;
  template <class U>
  RuntimeAllocator(const RuntimeAllocator<U>&) {}  // NOLINT: rebinding is implicit
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateMemory(n * sizeof(T))); }
  void deallocate(T* block, std::size_t) { ReleaseMemory(block); }
  template <class U>
  bool operator==(const RuntimeAllocator<U>&) const {
    return true;
  }
};
