/*
 * Replaces the global operator new and delete so that C++ heap requests pass through one atomic
 * counter on their way to malloc or aligned_alloc. An AllocationWatch stores that counter and the
 * run-time's live-block count when it is built, and Report turns the differences since then into
 * benchmark counters. The heap counter is shared by the whole process and never goes down, so
 * allocations by other threads during a loop show up in its figure too.
 */
#include "bench/allocation_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/memory.h"
#include "tests/support/test_heap.h"

namespace {

constexpr char kHeapAllocationsCounter[] = "heap_allocations";
constexpr char kRuntimeBlocksCounter[] = "runtime_blocks";

// The benchmark library may start threads of its own, so the count is atomic.
std::atomic<std::size_t> heap_allocations{0};

void* AllocateCounted(std::size_t size) {
  // Counted once per request, before the loop, so retries add nothing and a request that fails
  // still counts. Relaxed order is enough because no other data is published through the counter.
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may give nullptr, which operator new must not.
  if (size == 0) size = 1;
  // The standard's protocol for operator new: after a failure the installed handler may free
  // memory, and the attempt is repeated until it succeeds, no handler is left, or the handler
  // itself throws or ends the program.
  for (;;) {
    if (void* block = std::malloc(size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// Rounds the size up to a multiple of the alignment: 40 bytes at alignment 32 become 71 / 32 * 32
// = 64. A size of 0 rounds to 0 and takes one full alignment instead.
void* AllocateCountedAligned(std::size_t size, std::align_val_t alignment) {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a whole number of alignments.
  const std::size_t rounded = (size + align - 1) / align * align;
  for (;;) {
    if (void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

std::size_t HeapAllocationCount() { return heap_allocations.load(std::memory_order_relaxed); }

AllocationWatch::AllocationWatch()
    : heap_allocations_at_start_(HeapAllocationCount()),
      runtime_blocks_at_start_(LiveBlockCount()) {}

void AllocationWatch::Report(benchmark::State& state) const {
  // Both counts are read before the counters are stored, because adding an entry to state.counters
  // may itself allocate through the counted operator new.
  const std::size_t heap_allocations_now = HeapAllocationCount();
  const std::size_t runtime_blocks_now = LiveBlockCount();
  state.counters[kHeapAllocationsCounter] =
      static_cast<double>(heap_allocations_now - heap_allocations_at_start_);
  // Converted before subtracting, since the live count can fall: from 5 blocks to 3 gives -2,
  // where an unsigned difference would wrap.
  state.counters[kRuntimeBlocksCounter] =
      static_cast<double>(runtime_blocks_now) - static_cast<double>(runtime_blocks_at_start_);
}

// Every form of the global operator new and delete is replaced, so that each allocation is
// counted and each block goes back to the allocator it came from.
void* operator new(std::size_t size) { return AllocateCounted(size); }
void* operator new[](std::size_t size) { return AllocateCounted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The exception must be turned into nullptr here, as one leaving a noexcept function would end
  // the program.
  try {
    return AllocateCounted(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateCountedAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateCountedAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateCountedAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}

// free takes blocks of both malloc and aligned_alloc, so every form of delete can ignore its size
// and alignment.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
