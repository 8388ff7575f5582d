// A heap for test builds, linked in place of the C library's one beneath the memory layer: it
// counts the blocks it has handed out and can fail allocations from a chosen one on.
#pragma once

#include <cstddef>
#include <cstdint>

// From the k-th allocation from now on (1 is the next one), every allocation fails as if memory
// were exhausted; 0 switches the failure off.
void FailAllocationsFrom(std::uint32_t k);

// Blocks handed out and not yet released.
std::size_t LiveBlockCount();
