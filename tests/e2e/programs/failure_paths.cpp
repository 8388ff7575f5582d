// Failures in places that C++ may not unwind, C++ exceptions that are not the run-time's own,
// faults that keep faulting, and releases of blocks the memory layer never handed out. Each
// scenario (the first argument) runs inside a protected region whose clean-up writes "released"
// on standard error, as AskInteger's region gives its temporary back, so that a test sees every
// clean-up run before the report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/memory.h"
#include "console/standard_streams.h"
#include "console/text_output.h"
#include "platform/platform.h"
#include "runtime/control/call_chain.h"
#include "runtime/control/raise.h"
#include "runtime/startup/startup.h"

namespace {

const char* scenario = "";

bool Is(const char* name) { return std::strcmp(scenario, name) == 0; }

void WriteReleased(void*) {
  WriteShortText(0, StandardError(), ShortText("released"));
  WriteLineEnd(StandardError());
}

// ---- faults and run-time errors in frames that may not be unwound ----

constexpr int kRecursionPadding = 256;
volatile bool keep_going = true;

[[gnu::noinline]] int RecurseNoexcept() noexcept {
  volatile char padding[kRecursionPadding];
  padding[0] = 1;
  if (!keep_going) return padding[0];
  return RecurseNoexcept() + padding[0];
}

// An address nothing is mapped at; not null, which the sanitizer's own check would catch first.
int* volatile unmapped = reinterpret_cast<int*>(sizeof(int) * 2);

// The call before the write makes the routine set its frame up before the write faults.
void Nothing() {}
void (*volatile before_write)() = Nothing;

[[gnu::noinline]] void WriteThroughNullNoexcept() noexcept {
  before_write();
  *unmapped = 1;
}

// A destructor is noexcept by the language's rules.
struct ReleasesAForeignBlock {
  void* block;
  [[gnu::noinline]] ~ReleasesAForeignBlock() {
    ReleaseMemory(block);
    asm volatile("");
  }
};

[[gnu::noinline]] void ReleaseInDestructor() {
  static char not_a_block[64];
  ReleasesAForeignBlock holder{not_a_block + 16};
  asm volatile("" : : "r"(&holder) : "memory");
}

// ---- C++ exceptions that are not the run-time's own ----

[[gnu::noinline]] void ThrowInt() {
  if (keep_going) throw 42;
  asm volatile("");
}

// The unwinder reads the caller's frame through the saved frame link, which now points at
// nothing, and faults while it looks for a handler.
[[gnu::noinline]] void ThrowThroughDamagedFrame() {
  volatile std::uintptr_t* own_frame = static_cast<std::uintptr_t*>(__builtin_frame_address(0));
  own_frame[0] = 0x10;
  if (keep_going) throw 42;
  asm volatile("");
}

// A C++ exception thrown again from its handler, or from an exception pointer, that nothing
// catches then: reported where it was thrown again.
[[gnu::noinline]] void RethrowInt() {
  try {
    if (keep_going) throw 42;
  } catch (...) {
    throw;
  }
  asm volatile("");
}

[[gnu::noinline]] void RethrowPointer() {
  std::rethrow_exception(std::make_exception_ptr(42));
  asm volatile("");
}

// A C++ exception that leaves a noexcept routine ends the program at the throw. The throw is
// out of the compiler's sight, which would refuse it.
void (*volatile thrower)() = ThrowInt;

[[gnu::noinline]] void ThrowFromNoexcept() noexcept {
  thrower();
  asm volatile("");
}

// The C++ run-time's end, called while a caught exception is being handled: its throw has been
// unwound, and the report starts at the end. Below a long chain of routines, the search for the
// throw gives up before it reaches the outermost frame.
constexpr int kDeepHandler = 40;
void TerminateInHandler(int depth);
void (*volatile next_level)(int) = TerminateInHandler;

[[gnu::noinline]] void TerminateInHandler(int depth) {
  if (depth > 0) {
    next_level(depth - 1);
    asm volatile("");
    return;
  }
  try {
    thrower();
  } catch (...) {
    std::terminate();
  }
}

// The C++ run-time's end with no exception at all, as after a failure of its own.
[[gnu::noinline]] void TerminateWithoutAnException() {
  if (keep_going) std::terminate();
  asm volatile("");
}

// ---- faults inside the report ----

ShortText FaultingBacktraceLine(CodeAddress) {
  *unmapped = 2;
  return ShortText();
}

// The report's stream faults on every transfer, at every line end of the report and again in
// the flush at shut-down.
void FaultingTransfer(TextStream&) { *unmapped = 4; }

// ---- releases of blocks that are not the layer's ----

[[gnu::noinline]] void Release(void* block) {
  ReleaseMemory(block);
  asm volatile("");
}

// Kept here so that a leak check sees the block reachable.
void* volatile foreign_block = nullptr;

void* ForeignBlock() {
  foreign_block = std::malloc(32);
  return foreign_block;
}

void* TwiceReleased() {
  void* block = AllocateMemory(32);
  ReleaseMemory(block);
  return block;
}

void* StackAddress() {
  static volatile char* address = nullptr;
  volatile char local = 0;
  address = &local;
  return const_cast<char*>(address);
}

[[gnu::noinline]] void RunScenario() {
  if (Is("noexcept-overflow")) RecurseNoexcept();
  if (Is("noexcept-null-write")) WriteThroughNullNoexcept();
  if (Is("destructor-release")) ReleaseInDestructor();
  if (Is("throw")) ThrowInt();
  if (Is("throw-damaged-frame")) ThrowThroughDamagedFrame();
  if (Is("rethrow")) RethrowInt();
  if (Is("rethrow-pointer")) RethrowPointer();
  if (Is("throw-from-noexcept")) ThrowFromNoexcept();
  if (Is("terminate-in-handler")) TerminateInHandler(0);
  if (Is("deep-terminate-in-handler")) TerminateInHandler(kDeepHandler);
  if (Is("terminate")) TerminateWithoutAnException();
  if (Is("fault-in-every-report")) {
    BacktraceLine = FaultingBacktraceLine;
    *unmapped = 3;
  }
  if (Is("fault-in-every-report-transfer")) {
    ReportOutput().TransferSlot = FaultingTransfer;
    ReportOutput().FlushSlot = FaultingTransfer;
    *unmapped = 5;
  }
  if (Is("release-wild")) Release(reinterpret_cast<void*>(0x10));
  // The first byte of a page whose previous page may not be read.
  if (Is("release-page-start"))
    Release(reinterpret_cast<void*>(platform::FaultReserveStack().begin));
  if (Is("release-stack")) Release(StackAddress());
  if (Is("release-foreign")) Release(ForeignBlock());
  if (Is("release-twice")) Release(TwiceReleased());
}

[[gnu::noinline]] void Body() {
  StartModules();
  // A C++ exception thrown in the program body itself, outside any region.
  if (Is("throw-in-body")) {
    if (keep_going) throw 7;
  }
  ProtectedRegion region(WriteReleased, nullptr);
  RunScenario();
  region.Close();
  EndProgram();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) scenario = argv[1];
  ProcessEntry(StandardModuleTable(), Body);
}
