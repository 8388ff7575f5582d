// The POSIX errno values in Windows terms, so that every code that reaches the run-time means
// what the run-time's tables say it means.
#pragma once

#include <cstdint>

#include "platform/posix/target.h"

namespace platform {

enum class Direction { kRead, kWrite };

// The Windows error code of the same meaning as `error_number`; the direction tells a broken
// pipe on a read (109) from one on a write (232).
std::uint32_t WindowsErrorFromErrno(int error_number, Direction direction);

}  // namespace platform
