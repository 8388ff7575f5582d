// The operating-system seam. Everything above this folder sees the process through these few
// Windows-shaped operations: 32-bit handles, byte counts, Windows error codes and Windows exception
// codes. One implementation per platform lives in a folder of its own (posix/, win32/); CMake
// compiles exactly one of them. No other folder includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// An OS handle: a Windows HANDLE on Windows, a file descriptor on POSIX.
using Handle = std::uint32_t;
inline constexpr Handle kInvalidHandle = 0xFFFFFFFFu;

// A code address (an instruction pointer or a return address).
using CodeAddress = std::uintptr_t;

enum class StdHandleKind { kInput, kOutput, kError };

// Windows error codes that the layers above name.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorBrokenPipe = 109;

// The result of one transfer: the bytes moved and the Windows error code of a failed call
// (kErrorSuccess when the call succeeded, whatever the count).
struct TransferOutcome {
  std::int32_t count;
  std::uint32_t error;
};

// Sets up what the transfers below rely on, once, before the first of them: a write to a pipe
// whose reader has gone, or past a file size limit, fails with an error code instead of ending
// the process.
void PrepareTransfers();

// The handle the process was given for standard input, output or error. Not tested: a missing
// handle only shows when it is used.
Handle GetStdHandle(StdHandleKind kind);

// One read of up to `count` bytes with the semantics of a synchronous Windows handle: it waits
// until at least one byte or the end of input is there; 0 bytes at the end of input. A pipe
// whose writer has gone fails with kErrorBrokenPipe or reads 0 bytes.
TransferOutcome ReadFile(Handle handle, void* bytes, std::int32_t count);

// One write of `count` bytes. Partial writes are completed inside, so a short count means the
// OS really refused the rest.
TransferOutcome WriteFile(Handle handle, const void* bytes, std::int32_t count);

// Releases the handle; the result is of no interest to the callers.
void CloseHandle(Handle handle);

// True when the handle is a console (a terminal).
bool GetConsoleMode(Handle handle);

// The console's output code page (65001 is UTF-8).
std::uint32_t GetConsoleOutputCP();

// Ends the process with the exit code; the platform keeps what bits it can.
[[noreturn]] void ExitProcess(std::uint32_t code);

// The heap the memory layer takes its blocks from: a block of `size` bytes aligned for any
// object, or nullptr when memory is exhausted; and its release. A test build links a heap of its
// own in their place, to count the blocks or to fail the k-th one.
void* AllocateHeapBlock(std::size_t size);
void FreeHeapBlock(void* block);

// The size of the main thread's stack reserve, in bytes.
std::uintptr_t StackReserveSize();

// ---- Processor faults ----

// What the OS says about one fault, in Windows terms.
struct FaultRecord {
  std::uint32_t code;            // Windows exception code (NTSTATUS)
  CodeAddress address;           // the faulting instruction
  void* frame;                   // the frame pointer at the fault
  std::uint32_t stack_selector;  // the stack segment selector of the faulting context
  // The fault is an overflow of the reserve itself, by a routine entered there that ran it out:
  // the entry starts at the reserve's top again, over the frames of everything entered there
  // before, and the filter must abandon the open protected regions first (their frames are gone).
  bool reserve_overflow = false;
};

// A routine the faulting thread continues in, as if the faulting instruction had called it with
// (argument, fault address). It never returns. Its arguments travel in registers on every
// architecture, since the faulting thread's stack above the pushed return address is not ours:
// declare it with FAULT_ENTRY_ABI.
// On i686 the register convention is part of the routine's type, so the pointer carries it too.
#if defined(__i386__)
#define FAULT_ENTRY_ABI [[gnu::regparm(2), gnu::force_align_arg_pointer]]
#define FAULT_ENTRY_CALL __attribute__((regparm(2)))
#else
#define FAULT_ENTRY_ABI [[gnu::force_align_arg_pointer]]
#define FAULT_ENTRY_CALL
#endif
using FaultEntry = void(FAULT_ENTRY_CALL*)(std::uintptr_t argument, CodeAddress fault_address);

// What the run-time's filter decides: leave the fault to the OS, or continue the faulting thread
// in `entry`.
struct FaultDecision {
  bool continue_execution;
  FaultEntry entry;
  std::uintptr_t argument;
};

using FaultFilter = FaultDecision (*)(const FaultRecord& record);

// Installs the filter as the process's handler of unhandled faults; nullptr removes it.
void SetFaultFilter(FaultFilter filter);

// A range of addresses, `end` not included.
struct MemoryRange {
  std::uintptr_t begin;
  std::uintptr_t end;
};

// The reserve: the memory a faulting thread continues on when its own stack cannot take the
// entry (after a stack overflow, or with a stack pointer that points at no stack). The frames of
// the entered routine and of everything it calls can lie there (platform/fault_continuation.h).
MemoryRange FaultReserveStack();

}  // namespace platform
