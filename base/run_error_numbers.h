// The numbers through which every failure travels: the I/O result codes of the console layer,
// the errors of the memory layer, the errors of processor faults, and the exit code of an
// exception that nothing handles. Each number is defined here once; the tests read them from here.
#pragma once

#include <cstdint>

// I/O result codes. A failed transfer sets its mapped OS error code (2 to 6, 15, or the code
// itself), among them:
inline constexpr std::uint16_t kIoAccessDenied = 5;
// and the console layer's own:
inline constexpr std::uint16_t kIoReadPastEnd = 100;
inline constexpr std::uint16_t kIoDiskFull = 101;  // every failed or short write ends as this
inline constexpr std::uint16_t kIoFileNotAssigned = 102;
inline constexpr std::uint16_t kIoFileNotOpen = 103;
inline constexpr std::uint16_t kIoNotOpenForInput = 104;
inline constexpr std::uint16_t kIoNotOpenForOutput = 105;

// The memory layer's run-time errors.
inline constexpr std::int32_t kRunErrorOutOfMemory = 203;
inline constexpr std::int32_t kRunErrorInvalidPointer = 204;

// The run-time errors of processor faults that the fault table does not name one by one.
inline constexpr std::int32_t kRunErrorOtherErrorSeverity = 217;
inline constexpr std::int32_t kRunErrorLowerSeverity = 255;

// The exit code after the report of an exception that nothing handles, and the run-time error
// of an unhandled path that runs before the exception layer has started.
inline constexpr std::int32_t kUnhandledExitCode = 217;
