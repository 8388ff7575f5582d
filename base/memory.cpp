#include "base/memory.h"

#include <cstdint>

#include "base/run_error_signal.h"
#include "platform/platform.h"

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

void Link(BlockHeader* header) {
  header->older = newest_block;
  header->newer = nullptr;
  if (newest_block != nullptr) newest_block->newer = header;
  newest_block = header;
}

void Unlink(BlockHeader* header) {
  if (header->newer != nullptr) header->newer->older = header->older;
  if (header->older != nullptr) header->older->newer = header->newer;
  if (newest_block == header) newest_block = header->older;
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
  void* raw = platform::AllocateHeapBlock(sizeof(BlockHeader) + size);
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
  platform::FreeHeapBlock(header);
}

// The heap needs no start, and the list of live blocks starts empty at load.
void StartMemoryLayer() {}

// The blocks still held at shut-down (the reported exception and its record) go with the
// process, which ends at once after this.
void ReleaseThreadMemory() {}
