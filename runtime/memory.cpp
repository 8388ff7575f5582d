#include "runtime/memory.h"

#include <cstdint>
#include <cstdlib>

#include "runtime/run_errors.h"

namespace {

// Every block starts with a header that links it into the list of live blocks. A release looks
// its pointer up in that list, so that a pointer the layer never handed out (a wild one, the start
// of a page, another allocator's block, a block released before) is caught before the heap is
// damaged, without reading any memory the layer does not own.
struct alignas(std::max_align_t) BlockHeader {
  BlockHeader* older;
  BlockHeader* newer;
};

BlockHeader* newest_block = nullptr;
std::size_t live_blocks = 0;

std::uint32_t allocations_until_failure = 0;  // 0: no failure switched on
bool memory_exhausted = false;

bool ThisAllocationFails() {
  if (memory_exhausted) return true;
  if (allocations_until_failure == 0) return false;
  memory_exhausted = --allocations_until_failure == 0;
  return memory_exhausted;
}

void Link(BlockHeader* header) {
  header->older = newest_block;
  header->newer = nullptr;
  if (newest_block != nullptr) newest_block->newer = header;
  newest_block = header;
  ++live_blocks;
}

void Unlink(BlockHeader* header) {
  if (header->newer != nullptr) header->newer->older = header->older;
  if (header->older != nullptr) header->older->newer = header->newer;
  if (newest_block == header) newest_block = header->older;
  --live_blocks;
}

// The live block whose memory starts at `block`, or nullptr. The newest blocks are released
// first as a rule (a temporary text, an exception object), so the search is short.
BlockHeader* FindLiveBlock(const void* block) {
  for (BlockHeader* header = newest_block; header != nullptr; header = header->older) {
    if (static_cast<const void*>(header + 1) == block) return header;
  }
  return nullptr;
}

}  // namespace

void* TryAllocateMemory(std::size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  void* raw = ThisAllocationFails() ? nullptr : std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  Link(header);
  return header + 1;
}

void* AllocateMemory(std::size_t size) {
  void* block = TryAllocateMemory(size);
  if (block == nullptr) SignalRunError(kRunErrorOutOfMemory);
  return block;
}

void ReleaseMemory(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = FindLiveBlock(block);
  if (header == nullptr) SignalRunError(kRunErrorInvalidPointer);
  Unlink(header);
  std::free(header);
}

void StartMemoryLayer() {}

void ReleaseThreadMemory() {}

void FailAllocationsFrom(std::uint32_t k) {
  allocations_until_failure = k;
  memory_exhausted = false;
}

std::size_t LiveBlockCount() { return live_blocks; }
