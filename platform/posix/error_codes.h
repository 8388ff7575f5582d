// The POSIX errno values in Windows terms, so that every code that reaches the run-time means
// what the run-time's tables say it means.
#pragma once

#include <cstdint>

namespace platform {

enum class Direction { kRead, kWrite };

inline constexpr std::uint32_t kCodePageUtf8 = 65001;
inline constexpr std::uintptr_t kDefaultStackReserve = 16u << 20;

// The Windows error code of the same meaning as `error_number`; the direction tells a broken
// pipe on a read (109) from one on a write (232).
std::uint32_t WindowsErrorFromErrno(int error_number, Direction direction);

}  // namespace platform
