// The handle and process operations on kernel32. A Handle is a Windows HANDLE: both are 32 bits
// wide on the 32-bit target, and INVALID_HANDLE_VALUE is kInvalidHandle.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>

#include "platform/platform.h"
#include "platform/win32/image_headers.h"

namespace platform {
namespace {

static_assert(sizeof(HANDLE) == sizeof(Handle), "the run-time keeps handles in 32 bits");

HANDLE ToWindows(Handle handle) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
}

Handle FromWindows(HANDLE handle) {
  return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(handle));
}

DWORD StdHandleNumber(StdHandleKind kind) {
  switch (kind) {
    case StdHandleKind::kInput:
      return STD_INPUT_HANDLE;
    case StdHandleKind::kOutput:
      return STD_OUTPUT_HANDLE;
    case StdHandleKind::kError:
      return STD_ERROR_HANDLE;
  }
  return STD_ERROR_HANDLE;
}

}  // namespace

// Windows fails such a write with an error code by itself.
void PrepareTransfers() {}

Handle GetStdHandle(StdHandleKind kind) {
  return FromWindows(::GetStdHandle(StdHandleNumber(kind)));
}

TransferOutcome ReadFile(Handle handle, void* bytes, std::int32_t count) {
  DWORD read = 0;
  if (::ReadFile(ToWindows(handle), bytes, static_cast<DWORD>(count), &read, nullptr)) {
    return {static_cast<std::int32_t>(read), kErrorSuccess};
  }
  return {static_cast<std::int32_t>(read), ::GetLastError()};
}

// One WriteFile and nothing more: on a synchronous handle Windows itself completes the write,
// and a console in a Unicode code page may count characters where it took bytes, so a retry of
// the "missing" part would write it twice. The console layer knows that case.
TransferOutcome WriteFile(Handle handle, const void* bytes, std::int32_t count) {
  DWORD written = 0;
  if (::WriteFile(ToWindows(handle), bytes, static_cast<DWORD>(count), &written, nullptr)) {
    return {static_cast<std::int32_t>(written), kErrorSuccess};
  }
  return {static_cast<std::int32_t>(written), ::GetLastError()};
}

void CloseHandle(Handle handle) { ::CloseHandle(ToWindows(handle)); }

bool GetConsoleMode(Handle handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(ToWindows(handle), &mode) != 0;
}

std::uint32_t GetConsoleOutputCP() { return ::GetConsoleOutputCP(); }

[[noreturn]] void ExitProcess(std::uint32_t code) {
  ::ExitProcess(code);
  __builtin_unreachable();
}

// The reserve that the linker wrote into the executable's optional header, which is the size
// Windows gives the main thread's stack.
std::uintptr_t StackReserveSize() { return ExecutableHeaders().OptionalHeader.SizeOfStackReserve; }

}  // namespace platform
