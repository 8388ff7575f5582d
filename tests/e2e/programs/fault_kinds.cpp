// Processor faults of every kind, each at the end of the same short call chain: the body, then
// RunFault, then the routine that faults. Without the exception layer a fault takes the plain
// path: the run-time error report, and the error number as exit code.
//
//   fault_kinds KIND [PLACE [BYTES]]
//
// KIND names the fault (see kFaults). PLACE says where it happens (see kPlaces); without it, in
// the body of a program whose modules leave the exception layer out. The other places run the
// run-time's own module table, with its exception layer. BYTES is how far above the reserve's low
// end the kind low_on_reserve faults.
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include "console/standard_streams.h"
#include "console/text_output.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "runtime/control/call_chain.h"
#include "runtime/control/raise.h"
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

// The other x87 exceptions, each unmasked alone in the control word (the bit given) before an
// operation that raises it; the fault arrives at the wait that follows.
#define X87_FAULT(mask_bit, operation)                                 \
  do {                                                                 \
    std::uint16_t control = 0;                                         \
    float result = 0;                                                  \
    asm volatile(                                                      \
        "fninit\n\t"                                                   \
        "fnstcw %0\n\t"                                                \
        "andw $~" #mask_bit                                            \
        ", %0\n\t"                                                     \
        "fldcw %0\n\t" operation "\n\tfwait"                           \
        : "+m"(control), "=m"(result)                                  \
        : "m"(kLargestFloat), "m"(kSmallestFloat), "m"(kDenormalFloat) \
        : "st", "st(1)", "cc");                                        \
  } while (false)

// The operands the x87 routines load: the largest and the smallest normal float, a denormal.
const float kLargestFloat = 3.4e38F;
const float kSmallestFloat = 1.2e-38F;
const float kDenormalFloat = 1e-42F;

[[gnu::noinline]] void X87InvalidOperation() {
  X87_FAULT(1, "fldz\n\tfdiv %%st(0), %%st");
  NoFault();
}

[[gnu::noinline]] void X87StackUnderflow() {
  X87_FAULT(1, "fstps %1");
  NoFault();
}

[[gnu::noinline]] void X87DenormalOperand() {
  X87_FAULT(2, "flds %4\n\tfld1\n\tfaddp");
  NoFault();
}

[[gnu::noinline]] void X87Overflow() {
  X87_FAULT(8, "flds %2\n\tfmul %%st(0), %%st\n\tfstps %1");
  NoFault();
}

[[gnu::noinline]] void X87Underflow() {
  X87_FAULT(16, "flds %3\n\tfmul %%st(0), %%st\n\tfstps %1");
  NoFault();
}

[[gnu::noinline]] void X87Inexact() {
  X87_FAULT(32, "fldpi\n\tfstps %1");
  NoFault();
}

// A read through null, and a call into memory that holds no code: the data of a routine
// pointer's target is not executable, and null is not mapped at all.
[[gnu::noinline]] void ReadThroughNull() {
  const int* const null = nullptr;
  asm volatile("movl (%0), %%eax" : : "r"(null) : "eax", "memory");
  NoFault();
}

alignas(16) const unsigned char kNotCode[16] = {0xC3};  // a return, in data that cannot run
void (*volatile data_routine)() =
    reinterpret_cast<void (*)()>(const_cast<unsigned char*>(kNotCode));
void (*volatile null_routine)() = nullptr;

[[gnu::noinline]] void ExecuteData() {
  data_routine();
  NoFault();
}

[[gnu::noinline]] void ExecuteNull() {
  null_routine();
  NoFault();
}

#if defined(__i386__)
// The overflow trap and the bounds check exist only outside 64-bit mode.
[[gnu::noinline]] void IntegerOverflowTrap() {
  asm volatile("mov $0x7fffffff, %%eax\n\tadd $1, %%eax\n\tinto" : : : "eax", "cc");
  NoFault();
}

[[gnu::noinline]] void BoundsExceeded() {
  static const std::int32_t kBounds[2] = {0, 1};
  asm volatile("mov $2, %%eax\n\tbound %%eax, %0" : : "m"(kBounds) : "eax");
  NoFault();
}
#endif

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

#if defined(__x86_64__)
// The high end of the main thread's stack, from the process's own map of its memory.
std::uintptr_t StackHighEnd() {
  static char map[1 << 16];
  const int file = open("/proc/self/maps", O_RDONLY);
  std::size_t length = 0;
  while (length < sizeof(map) - 1) {
    const ssize_t got = read(file, map + length, sizeof(map) - 1 - length);
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  close(file);
  map[length] = '\0';
  const char* line = std::strstr(map, "[stack]");
  if (line == nullptr) return 0;
  while (line > map && line[-1] != '\n') --line;
  return std::strtoull(std::strchr(line, '-') + 1, nullptr, 16);
}

// The stack pointer at the stack's high end, then a jump to an address where nothing is mapped:
// no return address stands at the stack pointer, nor any memory.
[[gnu::noinline]] void JumpToNothingAtStackTop() {
  asm volatile("mov %0, %%rsp\n\tjmp *%1"
               :
               : "r"(StackHighEnd()), "r"(std::uintptr_t{0x10})
               : "memory");
  NoFault();
}

// The stack pointer half a slot above the stack's high end: the slot below it is half on the
// stack, half beyond it.
[[gnu::noinline]] void FaultJustAboveStackTop() {
  asm volatile("mov %0, %%rsp\n\tud2" : : "r"(StackHighEnd() + 4) : "memory");
  NoFault();
}
#endif

// A frame pointer that points at no frame as well: the chain cannot be walked from the fault.
[[gnu::noinline]] void PushWithNullStackAndFrame() {
#if defined(__x86_64__)
  asm volatile("mov %0, %%rbp\n\tmov %1, %%rsp\n\tpush %%rax"
               :
               : "r"(std::uintptr_t{0x10}), "r"(std::uintptr_t{0})
               : "memory");
#else
  asm volatile("mov %0, %%ebp\n\tmov %1, %%esp\n\tpush %%eax"
               :
               : "r"(std::uintptr_t{0x10}), "r"(std::uintptr_t{0})
               : "memory");
#endif
  NoFault();
}

// A null stack pointer, then a fault of another kind whose instruction does not use the stack.
// The stack pointer travels in a register that none of the instructions names.
#if defined(__x86_64__)
#define WITH_NULL_STACK(instructions) \
  asm volatile("mov %0, %%rsp\n\t" instructions : : "S"(std::uintptr_t{0}) : "memory")
#else
#define WITH_NULL_STACK(instructions) \
  asm volatile("mov %0, %%esp\n\t" instructions : : "S"(std::uintptr_t{0}) : "memory")
#endif

[[gnu::noinline]] void DivideWithNullStack() {
  WITH_NULL_STACK("mov $1, %%eax\n\txor %%ecx, %%ecx\n\tcltd\n\tidivl %%ecx");
  NoFault();
}

[[gnu::noinline]] void InvalidOpcodeWithNullStack() {
  WITH_NULL_STACK("ud2");
  NoFault();
}

[[gnu::noinline]] void BreakpointWithNullStack() {
  WITH_NULL_STACK("int3");
  NoFault();
}

[[gnu::noinline]] void PrivilegedWithNullStack() {
  WITH_NULL_STACK("hlt");
  NoFault();
}

[[gnu::noinline]] void ReadThroughNullWithNullStack() {
  WITH_NULL_STACK("movl (%0), %%eax");
  NoFault();
}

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

#if !defined(_WIN32)
// A mapping placed under the stack, within its limit: the kernel keeps a gap free above it, and
// the stack stops growing there, long before the limit's low end.
constexpr std::uintptr_t kMappingDistance = 4u << 20;
constexpr std::uintptr_t kPage = 4096;

[[gnu::noinline]] void OverflowStackAboveMapping() {
  const std::uintptr_t below = (platform::CurrentStackPointer() - kMappingDistance) & ~(kPage - 1);
  void* const mapped = mmap(reinterpret_cast<void*>(below), kPage, PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (mapped == MAP_FAILED) return;
  Recurse(0);
  NoFault();
}
#endif

#if !defined(_WIN32)
// The stack pointer a little above the reserve's low end, then a fault of another kind: a routine
// running on the reserve after an earlier fault that took nearly all of it. How far above comes
// after the place, in bytes.
std::uintptr_t distance_above_reserve = 0;

[[gnu::noinline]] void InvalidOpcodeLowOnReserve() {
  const std::uintptr_t low = platform::FaultReserveStack().begin + distance_above_reserve;
  asm volatile("mov %0, %%rsp\n\tud2" : : "r"(low) : "memory");
  NoFault();
}
#endif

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
    {"x87_invalid", X87InvalidOperation},
    {"x87_stack_underflow", X87StackUnderflow},
    {"x87_denormal", X87DenormalOperand},
    {"x87_overflow", X87Overflow},
    {"x87_underflow", X87Underflow},
    {"x87_inexact", X87Inexact},
    {"null_read", ReadThroughNull},
    {"execute_data", ExecuteData},
    {"execute_null", ExecuteNull},
#if defined(__i386__)
    {"into", IntegerOverflowTrap},
    {"bound", BoundsExceeded},
#endif
#if defined(__SSE__)
    {"sse_divide", SseDivideByZero},
#endif
    {"single_step", SingleStep},
    {"recursion", OverflowStack},
#if !defined(_WIN32)
    {"recursion_above_mapping", OverflowStackAboveMapping},
#endif
    {"stack_null", PushWithNullStack},
    {"stack_unmapped", PushOnUnmappedStack},
    {"stack_read_only", PushOnReadOnlyStack},
#if defined(__x86_64__)
    {"stack_noncanonical", PushOnNonCanonicalStack},
    {"stack_top_bad_jump", JumpToNothingAtStackTop},
    {"stack_above_top", FaultJustAboveStackTop},
#endif
    {"stack_in_data", FaultWithStackInData},
    {"stack_and_frame_null", PushWithNullStackAndFrame},
    {"stack_null_divide", DivideWithNullStack},
    {"stack_null_invalid_opcode", InvalidOpcodeWithNullStack},
    {"stack_null_breakpoint", BreakpointWithNullStack},
    {"stack_null_privileged", PrivilegedWithNullStack},
    {"stack_null_read", ReadThroughNullWithNullStack},
#if !defined(_WIN32)
    {"low_on_reserve", InvalidOpcodeLowOnReserve},
#endif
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

// ---- where the fault happens ----

// Says on standard output that a region's clean-up ran, before the report.
void WriteReleased(void*) {
  WriteShortText(0, StandardOutput(), ShortText("released"));
  WriteLineEnd(StandardOutput());
}

[[gnu::noinline]] void FaultInRegion() {
  ProtectedRegion region(WriteReleased, nullptr);
  RunFault();
  region.Close();
}

// The region's body writes through null; its clean-up then faults with the chosen kind.
void FaultInCleanUp(void*) { RunFault(); }

[[gnu::noinline]] void FaultInRegionCleanUp() {
  ProtectedRegion region(FaultInCleanUp, nullptr);
  WriteThroughNull();
  region.Close();
}

// The report of a write through null faults with the chosen kind at its first backtrace line.
ShortText FaultOnce(CodeAddress address) {
  BacktraceLine = DefaultBacktraceLine;
  RunFault();
  return DefaultBacktraceLine(address);
}

// The plain report's second line, its walk's first, faults with the chosen kind: inside the
// walk's protected region.
int lines_formatted = 0;

ShortText FaultAtTheWalksFirstLine(CodeAddress address) {
  if (++lines_formatted == 2) {
    BacktraceLine = DefaultBacktraceLine;
    RunFault();
  }
  return DefaultBacktraceLine(address);
}

[[gnu::noinline]] void FaultInReport() {
  BacktraceLine = FaultOnce;
  WriteThroughNull();
}

// Fifteen regions, one inside the other, each of whose clean-ups faults with the chosen kind
// again, after the body did: sixteen faults on their way at once, the most the run-time lets
// wait. The clean-ups run one below the other, on the reserve after an exception that entered
// there.
constexpr int kNestedRegions = 15;

void FaultAgainInCleanUp(void*) { RunFault(); }

[[gnu::noinline]] void FaultInNestedRegions(int depth) {
  ProtectedRegion region(FaultAgainInCleanUp, nullptr);
  if (depth > 1) {
    FaultInNestedRegions(depth - 1);
  } else {
    RunFault();
  }
  region.Close();
}

[[gnu::noinline]] void FaultInEveryCleanUp() { FaultInNestedRegions(kNestedRegions); }

// The report's stream faults with the chosen kind at every flush, after the body did: at every
// write and line end of the report, and again at shut-down. No byte of the report reaches the OS.
void FaultInFlush(TextStream&) { RunFault(); }

[[gnu::noinline]] void FaultInEveryReportFlush() {
  ReportOutput().FlushSlot = FaultInFlush;
  RunFault();
}

// How much of the reserve the fault's entry, its raise, its clean-ups and its report have used by
// shut-down: the reserve is painted at start-up, and a finish routine, the first to run, writes
// the depth to which the paint is gone.
constexpr unsigned char kPaint = 0xA5;

void PaintReserve() {
  const platform::MemoryRange reserve = platform::FaultReserveStack();
  std::memset(reinterpret_cast<void*>(reserve.begin), kPaint, reserve.end - reserve.begin);
}

// The frames left on the reserve never returned, so the sanitizer's marks of them are still
// there: the paint is read past them.
__attribute__((no_sanitize("address"))) std::uintptr_t ReserveUsed() {
  const platform::MemoryRange reserve = platform::FaultReserveStack();
  const auto* byte = reinterpret_cast<const volatile unsigned char*>(reserve.begin);
  std::uintptr_t untouched = 0;
  while (untouched < reserve.end - reserve.begin && byte[untouched] == kPaint) ++untouched;
  return reserve.end - reserve.begin - untouched;
}

void WriteReserveUsed() {
  WriteShortText(0, StandardOutput(), ShortText("reserve used: "));
  WriteUInt32(0, StandardOutput(), static_cast<std::uint32_t>(ReserveUsed()));
  WriteLineEnd(StandardOutput());
}

struct Place {
  const char* name;
  void (*routine)();
};

constexpr Place kPlaces[] = {
    {"standard", RunFault},
    {"region", FaultInRegion},
    {"cleanup", FaultInRegionCleanUp},
    {"report", FaultInReport},
    {"nested", FaultInEveryCleanUp},
    {"flush", FaultInEveryReportFlush},
    // The fault runs as a module's start routine, before the exception layer has started.
    {"startup", NoFault},
    // The same, and the plain report's walk of the chain faults again at its first line: after a
    // stack overflow, the walk runs on the reserve and a recursion there overflows it.
    {"startup_chain", NoFault},
    // In the body, with the reserve measured at shut-down.
    {"reserve", RunFault},
};

void (*chosen_place)() = RunFault;

[[gnu::noinline]] void Body() {
  StartModules();
  chosen_place();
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

// The run-time's own modules with one more after the first, whose start routine faults.
Module start_up_modules[8];

const ModuleTable& ModulesWithFaultingStart() {
  const ModuleTable& standard = StandardModuleTable();
  start_up_modules[0] = standard.modules[0];
  start_up_modules[1] = {RunFault, nullptr};
  for (std::int32_t i = 1; i < standard.count; ++i) start_up_modules[i + 1] = standard.modules[i];
  static const ModuleTable table = {start_up_modules, standard.count + 1};
  return table;
}

// The run-time's own modules with one more at the end, whose routines measure the reserve.
const ModuleTable& ModulesMeasuringTheReserve() {
  const ModuleTable& standard = StandardModuleTable();
  for (std::int32_t i = 0; i < standard.count; ++i) start_up_modules[i] = standard.modules[i];
  start_up_modules[standard.count] = {PaintReserve, WriteReserveUsed};
  static const ModuleTable table = {start_up_modules, standard.count + 1};
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  for (const FaultKind& kind : kFaults) {
    if (argc > 1 && std::strcmp(argv[1], kind.name) == 0) chosen_fault = kind.routine;
  }
  const char* place = argc > 2 ? argv[2] : "";
#if !defined(_WIN32)
  if (argc > 3) distance_above_reserve = std::strtoul(argv[3], nullptr, 10);
#endif
  for (const Place& candidate : kPlaces) {
    if (std::strcmp(place, candidate.name) == 0) chosen_place = candidate.routine;
  }
  if (std::strcmp(place, "startup") == 0) ProcessEntry(ModulesWithFaultingStart(), Body);
  if (std::strcmp(place, "startup_chain") == 0) {
    BacktraceLine = FaultAtTheWalksFirstLine;
    ProcessEntry(ModulesWithFaultingStart(), Body);
  }
  if (std::strcmp(place, "reserve") == 0) ProcessEntry(ModulesMeasuringTheReserve(), Body);
  ProcessEntry(place[0] == '\0' ? kPlainModuleTable : StandardModuleTable(), Body);
}
