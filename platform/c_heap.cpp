// The heap of the C library, the same on every platform.
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

void* AllocateHeapBlock(std::size_t size) { return std::malloc(size); }

void FreeHeapBlock(void* block) { std::free(block); }

}  // namespace platform
