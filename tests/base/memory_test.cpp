// The memory layer's limits over the tests' heap: sizes whose block would not fit in the address
// space with its bookkeeping, and the release of nothing.
#include "base/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "tests/support/test_heap.h"

namespace {

// The bookkeeping the layer puts before every block holds at least two links.
constexpr std::size_t kSmallestHeader = 2 * sizeof(void*);

TEST(MemoryTest, ASizeBeyondTheAddressSpaceIsExhaustedMemory) {
  // Each size, with the layer's bookkeeping added, wraps around to a small number: a heap asked
  // for that would hand out a block far smaller than the size asked for.
  const std::size_t sizes[] = {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - (kSmallestHeader - 1)};
  const std::size_t blocks_before = LiveBlockCount();
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(TryAllocateMemory(size), nullptr);
    EXPECT_EQ(LiveBlockCount(), blocks_before);
  }
}

TEST(MemoryTest, AnAllocationBeyondTheAddressSpaceIsRunTimeError203) {
  EXPECT_EXIT(AllocateMemory(SIZE_MAX), ::testing::ExitedWithCode(kRunErrorOutOfMemory), "");
}

TEST(MemoryTest, ReleasingNothingDoesNothing) {
  const std::size_t blocks_before = LiveBlockCount();
  void* block = AllocateMemory(16);
  ReleaseMemory(nullptr);
  EXPECT_EQ(LiveBlockCount(), blocks_before + 1);
  ReleaseMemory(block);  // the layer still knows the block
  EXPECT_EQ(LiveBlockCount(), blocks_before);
}

}  // namespace
