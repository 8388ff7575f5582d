// The main thread's stack reserve when the resource limit sets none: the reserve the Windows
// executable names in its header, which is also the size the run-time takes the stack to have.
#pragma once

#include <cstdint>

#include "platform/posix/target.h"

namespace platform {

inline constexpr std::uintptr_t kDefaultStackReserve = 16u << 20;

}  // namespace platform
