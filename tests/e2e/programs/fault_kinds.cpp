// Processor faults of every kind, each at the end of the same short call chain: the body, then
// RunFault, then the routine that faults. Without the exception layer a fault takes the plain
// path: the run-time error report, and the error number as exit code.
//
//   fault_kinds KIND [standard]
//
// KIND names the fault (see kFaults). With "standard" the run-time's own module table runs, with
// its exception layer.
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "console/standard_streams.h"
#include "console/text_output.h"
#include "runtime/control/run_errors.h"
#include "runtime/startup/startup.h"
#include "tests/e2e/programs/divide_by_zero.h"

#if defined(__x86_64__)
#define STACK_POINTER "%%rsp"
#else
#define STACK_POINTER "%%esp"
#endif

namespace {

// Only reached when the instruction before did not fault; shows on standard output then. Also
// makes every faulting routine a caller, which gives it a frame of its own on every compiler.
[[gnu::noinline]] void NoFault() {
  WriteShortText(0, StandardOutput(), ShortText("no fault"));
  WriteLineEnd(StandardOutput());
}

void AfterDivision() { NoFault(); }

[[gnu::noinline]] void WriteThroughNull() {
  int* const null = nullptr;
  asm volatile("movl $1, (%0)" : : "r"(null) : "memory");
  NoFault();
}

[[gnu::noinline]] void InvalidOpcode() {
  asm volatile("ud2");
  NoFault();
}

[[gnu::noinline]] void Breakpoint() {
  asm volatile("int3");
  NoFault();
}

[[gnu::noinline]] void PrivilegedInstruction() {
  asm volatile("hlt");
  NoFault();
}

// A privileged instruction of the two-byte opcode map: writing back and emptying the caches.
[[gnu::noinline]] void WriteBackCaches() {
  asm volatile("wbinvd" : : : "memory");
  NoFault();
}

#if defined(__x86_64__)
// A load from a non-canonical address: a general protection fault, as a privileged instruction
// is on Linux, but an access violation.
[[gnu::noinline]] void LoadNonCanonical() {
  const std::uintptr_t address = std::uintptr_t{1} << 63;
  asm volatile("movl (%0), %%eax" : : "r"(address) : "eax", "memory");
  NoFault();
}
#endif

// With EFLAGS.AC set, a misaligned load is an alignment-check fault. The flag stays set in the
// faulting context; the run-time must not inherit it.
[[gnu::noinline]] void MisalignedLoad() {
  asm volatile(
      "pushf\n\t"
      "orl $0x40000, (" STACK_POINTER
      ")\n\t"
      "popf\n\t"
      "movl -7(" STACK_POINTER "), %%eax"
      :
      :
      : "eax", "cc");
  NoFault();
}

// An x87 division by zero with the exception unmasked: the fault arrives at the next waiting
// x87 instruction, and would arrive again at every later one until the unit is reset.
[[gnu::noinline]] void X87DivideByZero() {
  std::uint16_t control = 0;
  const float zero = 0;
  asm volatile(
      "fninit\n\t"
      "fnstcw %0\n\t"
      "andw $~4, %0\n\t"
      "fldcw %0\n\t"
      "fld1\n\t"
      "fdivs %1\n\t"
      "fwait"
      : "+m"(control)
      : "m"(zero)
      : "st", "cc");
  NoFault();
}

#if defined(__SSE__)
// An SSE division by zero with the exception unmasked in MXCSR.
[[gnu::noinline]] void SseDivideByZero() {
  constexpr std::uint32_t kZeroDivideMask = 0x200;
  std::uint32_t mxcsr = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr &= ~kZeroDivideMask;
  asm volatile("ldmxcsr %0" : : "m"(mxcsr));
  float dividend = 1;
  const float divisor = 0;
  asm volatile("divss %1, %0" : "+x"(dividend) : "x"(divisor));
  NoFault();
}
#endif

// The trap flag set: the processor stops after the next instruction, with a single-step trap.
[[gnu::noinline]] void SingleStep() {
  asm volatile(
      "pushf\n\t"
      "orl $0x100, (" STACK_POINTER
      ")\n\t"
      "popf\n\t"
      "nop"
      :
      :
      : "cc");
  NoFault();
}

// The stack pointer moved where no stack is, then a push: the fault's own stack cannot take the
// continuation's return address, and the frame pointer still links to the faulting routine's
// callers.
#if defined(__x86_64__)
#define PUSH_AT(where) asm volatile("mov %0, %%rsp\n\tpush %%rax" : : "r"(where) : "memory")
#else
#define PUSH_AT(where) asm volatile("mov %0, %%esp\n\tpush %%eax" : : "r"(where) : "memory")
#endif

const char kReadOnlyBytes[64] = "read-only";
constexpr std::uintptr_t kUnmappedPage = 0x10000;

[[gnu::noinline]] void PushWithNullStack() {
  PUSH_AT(std::uintptr_t{0});
  NoFault();
}

[[gnu::noinline]] void PushOnUnmappedStack() {
  PUSH_AT(kUnmappedPage);
  NoFault();
}

[[gnu::noinline]] void PushOnReadOnlyStack() {
  PUSH_AT(reinterpret_cast<std::uintptr_t>(kReadOnlyBytes + sizeof(kReadOnlyBytes)));
  NoFault();
}

#if defined(__x86_64__)
[[gnu::noinline]] void PushOnNonCanonicalStack() {
  PUSH_AT(std::uintptr_t{1} << 63);
  NoFault();
}
#endif

// The stack pointer moved into the program's own data, then a fault: the data below it is not a
// stack the continuation may write to. A finish routine at shut-down says so on standard output
// if it was written.
alignas(16) std::uintptr_t data_as_stack[64];

[[gnu::noinline]] void FaultWithStackInData() {
  const auto top = reinterpret_cast<std::uintptr_t>(data_as_stack + 48);
#if defined(__x86_64__)
  asm volatile("mov %0, %%rsp\n\tud2" : : "r"(top) : "memory");
#else
  asm volatile("mov %0, %%esp\n\tud2" : : "r"(top) : "memory");
#endif
  NoFault();
}

void SayIfDataWritten() {
  if (data_as_stack[47] == 0) return;
  WriteShortText(0, StandardOutput(), ShortText("data written"));
  WriteLineEnd(StandardOutput());
}

#if defined(_WIN32)
// Exceptions raised in software reach the filter as processor faults do, one of each severity.
[[gnu::noinline]] void RaiseErrorException() {
  RaiseException(0xE0001234, 0, 0, nullptr);
  NoFault();
}

[[gnu::noinline]] void RaiseInformationException() {
  RaiseException(0x40001234, 0, 0, nullptr);
  NoFault();
}

[[gnu::noinline]] void RaiseAccessViolation() {
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
  NoFault();
}

[[gnu::noinline]] void RaiseNoncontinuable() {
  RaiseException(0xE0004321, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  NoFault();
}
#endif

constexpr int kRecursionPadding = 256;
volatile bool keep_recursing = true;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char padding[kRecursionPadding];
  padding[0] = static_cast<char>(depth);
  if (!keep_recursing) return padding[0];
  return Recurse(depth + 1) + padding[0];
}

[[gnu::noinline]] void OverflowStack() {
  Recurse(0);
  NoFault();
}

struct FaultKind {
  const char* name;
  void (*routine)();
};

constexpr FaultKind kFaults[] = {
    {"divide", DivideByZero},
    {"null_write", WriteThroughNull},
    {"invalid_opcode", InvalidOpcode},
    {"breakpoint", Breakpoint},
    {"privileged", PrivilegedInstruction},
    {"privileged_two_byte", WriteBackCaches},
#if defined(__x86_64__)
    {"noncanonical", LoadNonCanonical},
#endif
    {"misaligned", MisalignedLoad},
    {"x87_divide", X87DivideByZero},
#if defined(__SSE__)
    {"sse_divide", SseDivideByZero},
#endif
    {"single_step", SingleStep},
    {"recursion", OverflowStack},
    {"stack_null", PushWithNullStack},
    {"stack_unmapped", PushOnUnmappedStack},
    {"stack_read_only", PushOnReadOnlyStack},
#if defined(__x86_64__)
    {"stack_noncanonical", PushOnNonCanonicalStack},
#endif
    {"stack_in_data", FaultWithStackInData},
#if defined(_WIN32)
    {"raise_error", RaiseErrorException},
    {"raise_information", RaiseInformationException},
    {"raise_access_violation", RaiseAccessViolation},
    {"raise_noncontinuable", RaiseNoncontinuable},
#endif
};

void (*chosen_fault)() = NoFault;

[[gnu::noinline]] void RunFault() {
  chosen_fault();
  NoFault();
}

[[gnu::noinline]] void Body() {
  StartModules();
  RunFault();
  EndProgram();
}

// Runs at shut-down, before the report: x87 and SSE divisions by zero, which the start-up state
// of the floating-point unit masks. Had a fault left an unmasked or pending exception behind,
// this would fault again, and the report would name this routine instead of the fault site.
[[gnu::noinline]] void DivideWithStartUpFloatingPoint() {
  const float zero = 0;
  asm volatile(
      "fld1\n\t"
      "fdivs %0\n\t"
      "fstp %%st(0)\n\t"
      "fwait"
      :
      : "m"(zero)
      : "st", "cc");
#if defined(__SSE__)
  float dividend = 1;
  asm volatile("divss %1, %0" : "+x"(dividend) : "x"(zero));
#endif
}

constexpr Module kPlainModules[] = {
    {StartCoreRuntime, nullptr},
    {nullptr, DivideWithStartUpFloatingPoint},
    {nullptr, SayIfDataWritten},
};
constexpr ModuleTable kPlainModuleTable = {kPlainModules, 3};

}  // namespace

int main(int argc, char** argv) {
  for (const FaultKind& kind : kFaults) {
    if (argc > 1 && std::strcmp(argv[1], kind.name) == 0) chosen_fault = kind.routine;
  }
  const bool standard = argc > 2 && std::strcmp(argv[2], "standard") == 0;
  ProcessEntry(standard ? StandardModuleTable() : kPlainModuleTable, Body);
}
