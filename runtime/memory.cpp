#include "runtime/memory.h"

#include <cstdint>
#include <cstdlib>

#include "runtime/run_errors.h"

namespace {

// Every block starts with a header that proves it is ours, so that a release of anything else
// is caught before the heap is damaged.
struct alignas(std::max_align_t) BlockHeader {
  std::uint64_t tag;
  std::size_t size;
};
constexpr std::uint64_t kLiveTag = 0x52544d454d424c4bull;      // "RTMEMBLK"
constexpr std::uint64_t kReleasedTag = 0x52544d454d465245ull;  // "RTMEMFRE"

std::uint32_t allocations_until_failure = 0;  // 0: no failure switched on
bool memory_exhausted = false;
std::size_t live_blocks = 0;

bool ThisAllocationFails() {
  if (memory_exhausted) return true;
  if (allocations_until_failure == 0) return false;
  memory_exhausted = --allocations_until_failure == 0;
  return memory_exhausted;
}

}  // namespace

void* TryAllocateMemory(std::size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  void* raw = ThisAllocationFails() ? nullptr : std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->tag = kLiveTag;
  header->size = size;
  ++live_blocks;
  return header + 1;
}

void* AllocateMemory(std::size_t size) {
  void* block = TryAllocateMemory(size);
  if (block == nullptr) SignalRunError(kRunErrorOutOfMemory);
  return block;
}

void ReleaseMemory(void* block) {
  if (block == nullptr) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->tag != kLiveTag) SignalRunError(kRunErrorInvalidPointer);
  header->tag = kReleasedTag;
  --live_blocks;
  std::free(header);
}

void StartMemoryLayer() {}

void ReleaseThreadMemory() {}

void FailAllocationsFrom(std::uint32_t k) {
  allocations_until_failure = k;
  memory_exhausted = false;
}

std::size_t LiveBlockCount() { return live_blocks; }
