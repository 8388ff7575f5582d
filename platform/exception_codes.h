// The Windows exception codes (NTSTATUS values) through which every platform reports a
// processor fault to the run-time.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kStatusDatatypeMisalignment = 0x80000002;
// On POSIX the reported address is the instruction pointer minus one, because int3 leaves the
// pointer just past itself.
inline constexpr std::uint32_t kStatusBreakpoint = 0x80000003;
inline constexpr std::uint32_t kStatusSingleStep = 0x80000004;
inline constexpr std::uint32_t kStatusAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kStatusIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kStatusArrayBoundsExceeded = 0xC000008C;
// The POSIX translation never yields this code: Linux signals a denormal operand as an underflow.
inline constexpr std::uint32_t kStatusFloatDenormalOperand = 0xC000008D;
inline constexpr std::uint32_t kStatusFloatDivideByZero = 0xC000008E;
inline constexpr std::uint32_t kStatusFloatInexactResult = 0xC000008F;
inline constexpr std::uint32_t kStatusFloatInvalidOperation = 0xC0000090;
inline constexpr std::uint32_t kStatusFloatOverflow = 0xC0000091;
inline constexpr std::uint32_t kStatusFloatStackCheck = 0xC0000092;
inline constexpr std::uint32_t kStatusFloatUnderflow = 0xC0000093;
// On Linux this also covers INT_MIN / -1, which raises the same FPE_INTDIV as x / 0.
inline constexpr std::uint32_t kStatusIntegerDivideByZero = 0xC0000094;
inline constexpr std::uint32_t kStatusIntegerOverflow = 0xC0000095;
inline constexpr std::uint32_t kStatusPrivilegedInstruction = 0xC0000096;
// Besides naming the fault, this code makes the POSIX handler start the entry on the reserve,
// since the overflowed stack has no room for a pushed return address.
inline constexpr std::uint32_t kStatusStackOverflow = 0xC00000FD;
inline constexpr std::uint32_t kStatusControlCExit = 0xC000013A;

}  // namespace platform
