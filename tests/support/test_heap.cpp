/*
 * Backs the platform's two heap calls with malloc and free, keeping a live count and a failure
 * countdown in shared statics.
 */
#include "tests/support/test_heap.h"

#include <cstdlib>

#include "platform/platform.h"

namespace {

std::uint32_t allocations_until_failure = 0;  // 0: no failure switched on
bool memory_exhausted = false;
std::size_t live_blocks = 0;

bool ThisAllocationFails() {
  if (memory_exhausted) return true;
  if (allocations_until_failure == 0) return false;
  // After FailAllocationsFrom(2), the first call lowers 2 to 1 and succeeds; the second reaches 0
  // and fails, as do later ones.
  memory_exhausted = --allocations_until_failure == 0;
  return memory_exhausted;
}

}  // namespace

void FailAllocationsFrom(std::uint32_t k) {
  allocations_until_failure = k;
  memory_exhausted = false;
}

std::size_t LiveBlockCount() { return live_blocks; }

namespace platform {

void* AllocateHeapBlock(std::size_t size) {
  if (ThisAllocationFails()) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) ++live_blocks;
  return block;
}

void FreeHeapBlock(void* block) {
  if (block == nullptr) return;
  --live_blocks;
  std::free(block);
}

}  // namespace platform
