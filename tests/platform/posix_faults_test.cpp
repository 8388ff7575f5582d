// The POSIX fault hook on real faults, and on the signals the kernel sends for faults that this
// machine cannot be made to raise: the Windows exception code and the address that the filter is
// told for each signal and signal code, the general protection faults told apart by the bytes of
// the faulting instruction, and the context the faulting thread continues in, as the entered
// routine sees it. A fault the filter declines, and a fault signal that was sent, end the process
// by their signal.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/cpu.h"
#include "platform/exception_codes.h"
#include "platform/platform.h"
#include "tests/platform/fault_sites.h"

// The faulting instructions, labelled in the inline assembly below.
extern "C" char quotient_overflow_site[] asm("posix_quotient_overflow_site");
extern "C" char privileged_instruction_site[] asm("posix_privileged_instruction_site");
extern "C" char misaligned_load_site[] asm("posix_misaligned_load_site");
extern "C" char alignment_check_site[] asm("posix_alignment_check_site");
extern "C" char sse_divide_site[] asm("posix_sse_divide_site");
extern "C" char sse_multiply_site[] asm("posix_sse_multiply_site");
extern "C" char sse_add_site[] asm("posix_sse_add_site");
extern "C" char x87_divide_site[] asm("posix_x87_divide_site");
extern "C" char x87_stack_fault_site[] asm("posix_x87_stack_fault_site");
extern "C" char sent_signal_site[] asm("posix_sent_signal_site");
extern "C" char bad_call_return[] asm("posix_bad_call_return");

namespace {

using platform::CodeAddress;

constexpr std::uintptr_t kArgument = 0x5EED1234;
constexpr std::uint64_t kAlignmentCheckFlag = 1u << 18;
constexpr std::size_t kPageSize = 4096;
// An address nothing is mapped at, and a routine pointer to it.
constexpr CodeAddress kNowhere = 0x10;

// What the entered routine found before it jumped back into the test.
struct Entered {
  std::uintptr_t argument;
  CodeAddress fault_address;
  CodeAddress return_address;
  void* frame_link;
  std::uint64_t flags;
};

platform::FaultRecord last_record{};
Entered entered{};
constexpr int kJumpBufferWords = 5;  // what __builtin_setjmp keeps
void* jump_back[kJumpBufferWords];

std::uint64_t Flags() {
  std::uint64_t flags;
  asm volatile("pushfq\n\tpopq %0" : "=r"(flags));
  return flags;
}

// The entered routine puts the floating-point unit back first, as the run-time's does, so that
// an unmasked or pending exception of the faulting routine does not fault again in the test.
[[noreturn, gnu::noinline]] FAULT_ENTRY_ABI void JumpBackFromEntry(std::uintptr_t argument,
                                                                   CodeAddress fault_address) {
  platform::ResetFloatingPoint();
  entered = {argument, fault_address, reinterpret_cast<CodeAddress>(__builtin_return_address(0)),
             *static_cast<void**>(__builtin_frame_address(0)), Flags()};
  __builtin_longjmp(jump_back, 1);
}

platform::FaultDecision ContinueByJumpingBack(const platform::FaultRecord& record) {
  last_record = record;
  return {true, JumpBackFromEntry, kArgument};
}

platform::FaultDecision LeaveToTheOs(const platform::FaultRecord&) { return {false, nullptr, 0}; }

// ---- The faulting routines beyond the shared ones of fault_sites.h. Each records its own
// frame, for the checks of the frame the filter is told and of the entered routine's frame
// link. ----

// The one quotient that does not fit: the most negative integer divided by -1.
[[gnu::noinline]] void QuotientOverflow() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      "movl %0, %%eax\n\t"
      "cltd\n\t"
      "movl $-1, %%ecx\n"
      ".globl posix_quotient_overflow_site\n"
      "posix_quotient_overflow_site:\n\t"
      "idivl %%ecx"
      :
      : "i"(INT_MIN)
      : "eax", "ecx", "edx", "cc");
}

[[gnu::noinline]] void PrivilegedInstruction() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      ".globl posix_privileged_instruction_site\n"
      "posix_privileged_instruction_site:\n\t"
      "hlt");
}

// With EFLAGS.AC set, a misaligned load is an alignment-check fault.
[[gnu::noinline]] void MisalignedLoad() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      "pushfq\n\t"
      "orl %0, (%%rsp)\n\t"
      "popfq\n"
      ".globl posix_misaligned_load_site\n"
      "posix_misaligned_load_site:\n\t"
      "movl -7(%%rsp), %%eax"
      :
      : "i"(kAlignmentCheckFlag)
      : "eax", "cc");
}

// Sets EFLAGS.AC and faults with it set; the entered routine must run with it clear.
[[gnu::noinline]] void BreakpointWithAlignmentCheck() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      "pushfq\n\t"
      "orl %0, (%%rsp)\n\t"
      "popfq\n"
      ".globl posix_alignment_check_site\n"
      "posix_alignment_check_site:\n\t"
      "int3"
      :
      : "i"(kAlignmentCheckFlag)
      : "cc");
}

// A mapping of a file that has no bytes: touching it is an access to memory that is not there.
[[gnu::noinline]] void TouchBeyondTheEndOfAFile() {
  faulting_frame = __builtin_frame_address(0);
  const int empty = memfd_create("empty", 0);
  ASSERT_GE(empty, 0);
  void* mapped = mmap(nullptr, kPageSize, PROT_READ, MAP_PRIVATE, empty, 0);
  close(empty);
  ASSERT_NE(mapped, MAP_FAILED);
  static_cast<void>(*static_cast<volatile char*>(mapped));
}

// ---- Floating-point faults, each with one exception unmasked and every flag clear ----

// The MXCSR exception masks.
constexpr std::uint32_t kInvalidMask = 0x080;
constexpr std::uint32_t kDenormalMask = 0x100;
constexpr std::uint32_t kZeroDivideMask = 0x200;
constexpr std::uint32_t kOverflowMask = 0x400;
constexpr std::uint32_t kUnderflowMask = 0x800;
constexpr std::uint32_t kPrecisionMask = 0x1000;
constexpr std::uint32_t kSseDefault = 0x1F80;

std::uint32_t sse_unmasked = 0;
float sse_left = 0;
float sse_right = 0;

void UnmaskSse() {
  const std::uint32_t mxcsr = kSseDefault & ~sse_unmasked;
  asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

[[gnu::noinline]] void SseDivide() {
  faulting_frame = __builtin_frame_address(0);
  UnmaskSse();
  float value = sse_left;
  asm volatile(
      ".globl posix_sse_divide_site\n"
      "posix_sse_divide_site:\n\t"
      "divss %1, %0"
      : "+x"(value)
      : "x"(sse_right));
}

[[gnu::noinline]] void SseMultiply() {
  faulting_frame = __builtin_frame_address(0);
  UnmaskSse();
  float value = sse_left;
  asm volatile(
      ".globl posix_sse_multiply_site\n"
      "posix_sse_multiply_site:\n\t"
      "mulss %1, %0"
      : "+x"(value)
      : "x"(sse_right));
}

[[gnu::noinline]] void SseAdd() {
  faulting_frame = __builtin_frame_address(0);
  UnmaskSse();
  float value = sse_left;
  asm volatile(
      ".globl posix_sse_add_site\n"
      "posix_sse_add_site:\n\t"
      "addss %1, %0"
      : "+x"(value)
      : "x"(sse_right));
}

// x87 faults arrive at the next waiting instruction after the one that raised them.
[[gnu::noinline]] void X87DivideByZero() {
  faulting_frame = __builtin_frame_address(0);
  std::uint16_t control = 0;
  const float zero = 0;
  asm volatile(
      "fninit\n\t"
      "fnstcw %0\n\t"
      "andw $~4, %0\n\t"
      "fldcw %0\n\t"
      "fld1\n\t"
      "fdivs %1\n"
      ".globl posix_x87_divide_site\n"
      "posix_x87_divide_site:\n\t"
      "fwait"
      : "+m"(control)
      : "m"(zero)
      : "st", "cc");
}

// A pop of the empty register stack: a stack fault, which the x87 unit flags as invalid.
[[gnu::noinline]] void X87StackFault() {
  faulting_frame = __builtin_frame_address(0);
  std::uint16_t control = 0;
  asm volatile(
      "fninit\n\t"
      "fnstcw %0\n\t"
      "andw $~1, %0\n\t"
      "fldcw %0\n\t"
      "fstp %%st(0)\n"
      ".globl posix_x87_stack_fault_site\n"
      "posix_x87_stack_fault_site:\n\t"
      "fwait"
      : "+m"(control)
      :
      : "st", "cc");
}

// ---- The signal the kernel sends for a fault, sent by the thread to itself ----

// A thread may queue a signal with a kernel's signal code to itself only; the signal arrives
// when the call returns, at the instruction after it.
siginfo_t signal_to_send{};

[[gnu::noinline]] void SendSignalToSelf() {
  faulting_frame = __builtin_frame_address(0);
  const pid_t process = getpid();
  const pid_t thread = gettid();
  long result = SYS_rt_tgsigqueueinfo;
  // Set after the calls above, which may use the register.
  register const siginfo_t* info asm("r10") = &signal_to_send;
  asm volatile(
      "syscall\n"
      ".globl posix_sent_signal_site\n"
      "posix_sent_signal_site:"
      : "+a"(result)
      : "D"(process), "S"(thread), "d"(signal_to_send.si_signo), "r"(info)
      : "rcx", "r11", "memory");
}

// ---- Calls and jumps to nowhere ----

[[gnu::noinline]] void CallNowhere() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      "leaq -128(%%rsp), %%rsp\n\t"  // the red zone stays as it was
      "call *%0\n"
      ".globl posix_bad_call_return\n"
      "posix_bad_call_return:"
      :
      : "r"(kNowhere)
      : "memory");
}

// What a routine that jumps on leaves at the top of the stack: nothing like a return address.
[[gnu::noinline]] void JumpNowhereWithZeroOnTop() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      "leaq -128(%%rsp), %%rsp\n\t"
      "pushq $0\n\t"
      "jmp *%0"
      :
      : "r"(kNowhere)
      : "memory");
}

[[gnu::noinline]] void JumpNowhereWithAStackAddressOnTop() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      "leaq -128(%%rsp), %%rsp\n\t"
      "pushq %%rsp\n\t"
      "jmp *%0"
      :
      : "r"(kNowhere)
      : "memory");
}

// Reached through a pointer the compiler cannot see through.
using Routine = void (*)();
Routine volatile routine_to_run = nullptr;

class PosixFaultsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetFaultFilter(nullptr);
    platform::ResetFloatingPoint();
  }

  // Runs the routine with the filter that continues by jumping back; false when it did not
  // fault.
  [[gnu::noinline]] static bool RunToEntry(Routine routine) {
    last_record = {};
    entered = {};
    platform::SetFaultFilter(ContinueByJumpingBack);
    routine_to_run = routine;
    if (__builtin_setjmp(jump_back) == 0) {
      routine_to_run();
      platform::SetFaultFilter(nullptr);
      return false;
    }
    platform::SetFaultFilter(nullptr);
    return true;
  }
};

struct FaultCase {
  const char* name;
  Routine routine;
  const char* site;
  std::uint32_t code;
};

TEST_F(PosixFaultsTest, FaultingThreadContinuesAsIfTheInstructionHadCalled) {
  const FaultCase cases[] = {
      {"access violation", AccessViolation, access_violation_site,
       platform::kStatusAccessViolation},
      {"integer division by zero", DivideByZero, divide_by_zero_site,
       platform::kStatusIntegerDivideByZero},
      // Linux, like Windows, gives one code for both.
      {"quotient overflow", QuotientOverflow, quotient_overflow_site,
       platform::kStatusIntegerDivideByZero},
      // The trap stops after the int3; Windows names the int3 itself.
      {"breakpoint", Breakpoint, breakpoint_site, platform::kStatusBreakpoint},
      {"illegal instruction", IllegalInstruction, illegal_instruction_site,
       platform::kStatusIllegalInstruction},
      {"privileged instruction", PrivilegedInstruction, privileged_instruction_site,
       platform::kStatusPrivilegedInstruction},
      {"misaligned load", MisalignedLoad, misaligned_load_site,
       platform::kStatusDatatypeMisalignment},
  };
  for (const FaultCase& fault : cases) {
    SCOPED_TRACE(fault.name);
    ASSERT_TRUE(RunToEntry(fault.routine));
    const auto site = reinterpret_cast<CodeAddress>(fault.site);
    EXPECT_EQ(last_record.code, fault.code);
    EXPECT_EQ(last_record.address, site);
    EXPECT_EQ(last_record.frame, faulting_frame);
    EXPECT_EQ(last_record.stack_selector, platform::CurrentStackSelector());
    EXPECT_EQ(entered.argument, kArgument);
    EXPECT_EQ(entered.fault_address, site);
    EXPECT_EQ(entered.return_address, site + 1);
    EXPECT_EQ(entered.frame_link, faulting_frame);
  }
}

TEST_F(PosixFaultsTest, AnAccessBeyondTheEndOfAMappedFileIsAnAccessViolation) {
  ASSERT_TRUE(RunToEntry(TouchBeyondTheEndOfAFile));
  EXPECT_EQ(last_record.code, platform::kStatusAccessViolation);
  EXPECT_EQ(last_record.frame, faulting_frame);
}

TEST_F(PosixFaultsTest, EnteredRoutineRunsWithAlignmentCheckClear) {
  ASSERT_TRUE(RunToEntry(BreakpointWithAlignmentCheck));
  EXPECT_EQ(last_record.address, reinterpret_cast<CodeAddress>(alignment_check_site));
  EXPECT_EQ(entered.flags & kAlignmentCheckFlag, 0u);
  EXPECT_EQ(Flags() & kAlignmentCheckFlag, 0u);
}

TEST_F(PosixFaultsTest, FloatingPointFaultsOfEachKind) {
  struct Case {
    const char* name;
    Routine routine;
    const char* site;
    std::uint32_t unmasked;
    float left;
    float right;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"SSE division by zero", SseDivide, sse_divide_site, kZeroDivideMask, 1, 0,
       platform::kStatusFloatDivideByZero},
      {"SSE inexact result", SseDivide, sse_divide_site, kPrecisionMask, 1, 3,
       platform::kStatusFloatInexactResult},
      {"SSE invalid operation", SseDivide, sse_divide_site, kInvalidMask, 0, 0,
       platform::kStatusFloatInvalidOperation},
      {"SSE overflow", SseMultiply, sse_multiply_site, kOverflowMask, 3e38f, 3e38f,
       platform::kStatusFloatOverflow},
      {"SSE underflow", SseMultiply, sse_multiply_site, kUnderflowMask, 1e-30f, 1e-30f,
       platform::kStatusFloatUnderflow},
      // The kernel reports a denormal operand as an underflow; both are run-time error 206.
      {"SSE denormal operand", SseAdd, sse_add_site, kDenormalMask, 1e-40f, 1,
       platform::kStatusFloatUnderflow},
      {"x87 division by zero", X87DivideByZero, x87_divide_site, 0, 0, 0,
       platform::kStatusFloatDivideByZero},
      // Likewise an x87 stack fault as an invalid operation; both are run-time error 207.
      {"x87 stack fault", X87StackFault, x87_stack_fault_site, 0, 0, 0,
       platform::kStatusFloatInvalidOperation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sse_unmasked = c.unmasked;
    sse_left = c.left;
    sse_right = c.right;
    ASSERT_TRUE(RunToEntry(c.routine));
    EXPECT_EQ(last_record.code, c.code);
    EXPECT_EQ(last_record.address, reinterpret_cast<CodeAddress>(c.site));
    EXPECT_EQ(last_record.frame, faulting_frame);
  }
}

// The codes of faults that this processor does not raise in a 64-bit process (an overflow trap,
// a bounds check of the floating-point unit, a privileged opcode reported as illegal) or raises
// only for a debugger (a hardware breakpoint), and a single step, sent by the thread to itself
// as the kernel sends them.
TEST_F(PosixFaultsTest, SignalCodesOfFaultsThisMachineDoesNotRaise) {
  struct Case {
    const char* name;
    int signal;
    int code;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"integer overflow", SIGFPE, FPE_INTOVF, platform::kStatusIntegerOverflow},
      {"floating-point subscript out of range", SIGFPE, FPE_FLTSUB,
       platform::kStatusArrayBoundsExceeded},
      {"privileged opcode", SIGILL, ILL_PRVOPC, platform::kStatusPrivilegedInstruction},
      {"illegal operand", SIGILL, ILL_ILLOPN, platform::kStatusIllegalInstruction},
      {"nonexistent physical address", SIGBUS, BUS_ADRERR, platform::kStatusAccessViolation},
      {"hardware breakpoint", SIGTRAP, TRAP_HWBKPT, platform::kStatusSingleStep},
      {"single step", SIGTRAP, TRAP_TRACE, platform::kStatusSingleStep},
  };
  const auto site = reinterpret_cast<CodeAddress>(sent_signal_site);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signal_to_send = {};
    signal_to_send.si_signo = c.signal;
    signal_to_send.si_code = c.code;
    ASSERT_TRUE(RunToEntry(SendSignalToSelf));
    EXPECT_EQ(last_record.code, c.status);
    // A trap of these kinds stops after the instruction, with nothing to step back over.
    EXPECT_EQ(last_record.address, site);
    EXPECT_EQ(last_record.frame, faulting_frame);
    EXPECT_EQ(entered.return_address, site + 1);
  }
}

// A call through a routine pointer to nowhere faults on fetching the first instruction; the
// entered routine then looks called from the place of the bad call. A jump there leaves no
// return address at the top of the stack, and the entered routine looks called by the fault.
TEST_F(PosixFaultsTest, ABadCallIsToldFromABadJump) {
  struct Case {
    const char* name;
    Routine routine;
    CodeAddress return_address;
  };
  const Case cases[] = {
      {"call", CallNowhere, reinterpret_cast<CodeAddress>(bad_call_return)},
      {"jump, zero on top", JumpNowhereWithZeroOnTop, kNowhere + 1},
      {"jump, a stack address on top", JumpNowhereWithAStackAddressOnTop, kNowhere + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RunToEntry(c.routine));
    EXPECT_EQ(last_record.code, platform::kStatusAccessViolation);
    EXPECT_EQ(last_record.address, kNowhere);
    EXPECT_EQ(last_record.frame, faulting_frame);
    EXPECT_EQ(entered.fault_address, kNowhere);
    EXPECT_EQ(entered.return_address, c.return_address);
    EXPECT_EQ(entered.frame_link, faulting_frame);
  }
}

// ---- General protection faults, told apart by the bytes of the faulting instruction ----

// A page that the test writes code into and runs.
class CodePage {
 public:
  CodePage()
      : page_(static_cast<std::uint8_t*>(mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~CodePage() {
    if (page_ != MAP_FAILED) munmap(page_, kPageSize);
  }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  bool Mapped() const { return page_ != MAP_FAILED; }

  // Puts `code` and a return after it at the start of the page, ready to run.
  Routine Load(const std::vector<std::uint8_t>& code) {
    mprotect(page_, kPageSize, PROT_READ | PROT_WRITE);
    std::memcpy(page_, code.data(), code.size());
    page_[code.size()] = kReturn;
    mprotect(page_, kPageSize, PROT_READ | PROT_EXEC);
    return reinterpret_cast<Routine>(page_);
  }

  CodeAddress Start() const { return reinterpret_cast<CodeAddress>(page_); }

 private:
  static constexpr std::uint8_t kReturn = 0xC3;
  std::uint8_t* page_;
};

bool HasXsaveEnabledByTheOs() {
  constexpr unsigned kOsXsave = 1u << 27;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & kOsXsave) != 0;
}

// The kernel reports these as SIGSEGV with no address; only the opcode tells the instructions
// that the kernel alone may execute (a privileged instruction on Windows) from the others.
TEST_F(PosixFaultsTest, GeneralProtectionFaultsToldApartByTheInstruction) {
  constexpr std::uint32_t kPrivileged = platform::kStatusPrivilegedInstruction;
  constexpr std::uint32_t kViolation = platform::kStatusAccessViolation;
  // movabs $0x8000000000000000, %rax: a non-canonical address in rax, 10 bytes.
  const std::vector<std::uint8_t> kNonCanonicalRax = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0x80};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> setup;  // runs before the faulting instruction
    std::vector<std::uint8_t> instruction;
    std::uint32_t code;
    bool needs_xsave;
  };
  const Case cases[] = {
      {"hlt", {}, {0xF4}, kPrivileged, false},
      {"cli", {}, {0xFA}, kPrivileged, false},
      {"sti", {}, {0xFB}, kPrivileged, false},
      {"in al, 0x80", {}, {0xE4, 0x80}, kPrivileged, false},
      {"out 0x80, eax", {}, {0xE7, 0x80}, kPrivileged, false},
      {"in al, dx", {}, {0xEC}, kPrivileged, false},
      {"out dx, eax", {}, {0xEF}, kPrivileged, false},
      {"insb", {}, {0x6C}, kPrivileged, false},
      {"outsd", {}, {0x6F}, kPrivileged, false},
      {"clts", {}, {0x0F, 0x06}, kPrivileged, false},
      {"sysret", {}, {0x0F, 0x07}, kPrivileged, false},
      {"invd", {}, {0x0F, 0x08}, kPrivileged, false},
      {"wbinvd", {}, {0x0F, 0x09}, kPrivileged, false},
      {"mov rax, cr0", {}, {0x0F, 0x20, 0xC0}, kPrivileged, false},
      {"mov dr0, rax", {}, {0x0F, 0x23, 0xC0}, kPrivileged, false},
      {"wrmsr", {}, {0x0F, 0x30}, kPrivileged, false},
      {"rdmsr", {}, {0x0F, 0x32}, kPrivileged, false},
      {"lldt ax", {}, {0x0F, 0x00, 0xD0}, kPrivileged, false},
      {"ltr ax", {}, {0x0F, 0x00, 0xD8}, kPrivileged, false},
      {"lgdt [rip]", {}, {0x0F, 0x01, 0x15, 0, 0, 0, 0}, kPrivileged, false},
      {"lidt [rip]", {}, {0x0F, 0x01, 0x1D, 0, 0, 0, 0}, kPrivileged, false},
      {"lmsw ax", {}, {0x0F, 0x01, 0xF0}, kPrivileged, false},
      {"invlpg [rip]", {}, {0x0F, 0x01, 0x3D, 0, 0, 0, 0}, kPrivileged, false},
      {"swapgs", {}, {0x0F, 0x01, 0xF8}, kPrivileged, false},
      {"xsetbv", {}, {0x0F, 0x01, 0xD1}, kPrivileged, true},
      // Prefixes are stepped over: a segment override, a REX prefix before a one-byte opcode
      // and before a two-byte one.
      {"cs hlt", {}, {0x2E, 0xF4}, kPrivileged, false},
      {"rex hlt", {}, {0x40, 0xF4}, kPrivileged, false},
      {"mov cr0, r8", {}, {0x41, 0x0F, 0x22, 0xC0}, kPrivileged, false},
      // General protection faults of instructions any program may execute.
      {"mov eax, [non-canonical]", kNonCanonicalRax, {0x8B, 0x00}, kViolation, false},
      {"verr [non-canonical]", kNonCanonicalRax, {0x0F, 0x00, 0x20}, kViolation, false},
      {"sgdt [non-canonical]", kNonCanonicalRax, {0x0F, 0x01, 0x00}, kViolation, false},
      {"xgetbv of no such register",
       {0xB9, 0xFF, 0xFF, 0, 0},  // mov $0xFFFF, %ecx
       {0x0F, 0x01, 0xD0},
       kViolation,
       true},
  };
  CodePage page;
  ASSERT_TRUE(page.Mapped());
  const bool xsave = HasXsaveEnabledByTheOs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_xsave && !xsave) continue;
    std::vector<std::uint8_t> code = c.setup;
    code.insert(code.end(), c.instruction.begin(), c.instruction.end());
    ASSERT_TRUE(RunToEntry(page.Load(code)));
    EXPECT_EQ(last_record.code, c.code);
    EXPECT_EQ(last_record.address, page.Start() + c.setup.size());
  }
}

// ---- Where a fault is no stack overflow ----

// A thread's stack of its own making: a page no access may touch below it, where an overflow
// lands, and one far above it, beyond any frame's reach.
class ThreadStack {
 public:
  static constexpr std::size_t kStackSize = 64 * 1024;
  static constexpr std::size_t kGapAbove = 128 * 1024;

  ThreadStack()
      : area_(static_cast<char*>(
            mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
    if (area_ == MAP_FAILED) return;
    mprotect(area_, kPageSize, PROT_NONE);
    mprotect(area_ + kAreaSize - kPageSize, kPageSize, PROT_NONE);
  }
  ~ThreadStack() {
    if (area_ != MAP_FAILED) munmap(area_, kAreaSize);
  }
  ThreadStack(const ThreadStack&) = delete;
  ThreadStack& operator=(const ThreadStack&) = delete;

  bool Mapped() const { return area_ != MAP_FAILED; }
  void* Low() const { return area_ + kPageSize; }
  volatile char* BelowTheStack() const { return area_ + kPageSize - 1; }
  volatile char* FarAbove() const { return area_ + kAreaSize - kPageSize; }

 private:
  static constexpr std::size_t kAreaSize = kPageSize + kStackSize + kGapAbove + kPageSize;
  char* area_;
};

struct Touches {
  const ThreadStack* stack;
  platform::FaultRecord below_the_stack;
  platform::FaultRecord far_above;
  platform::FaultRecord through_null;
};

// Touches the three places from the thread, with the filter that the thread installs.
void* TouchFromTheThread(void* touches_pointer) {
  auto& touches = *static_cast<Touches*>(touches_pointer);
  platform::SetFaultFilter(ContinueByJumpingBack);
  last_record = {};
  if (__builtin_setjmp(jump_back) == 0) static_cast<void>(*touches.stack->BelowTheStack());
  touches.below_the_stack = last_record;
  last_record = {};
  if (__builtin_setjmp(jump_back) == 0) static_cast<void>(*touches.stack->FarAbove());
  touches.far_above = last_record;
  last_record = {};
  if (__builtin_setjmp(jump_back) == 0) AccessViolation();
  touches.through_null = last_record;
  platform::SetFaultFilter(nullptr);
  return nullptr;
}

// The filter installed by a thread other than the main one finds no main stack to measure: a
// fault just below the stack pointer is then a stack overflow, and one far from it, below or
// above, is not.
TEST_F(PosixFaultsTest, WithoutTheStacksLowEndNearnessToTheStackPointerTells) {
  ThreadStack stack;
  ASSERT_TRUE(stack.Mapped());
  Touches touches{&stack, {}, {}, {}};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstack(&attributes, stack.Low(), ThreadStack::kStackSize), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, TouchFromTheThread, &touches), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(touches.below_the_stack.code, platform::kStatusStackOverflow);
  EXPECT_EQ(touches.far_above.code, platform::kStatusAccessViolation);
  EXPECT_EQ(touches.through_null.code, platform::kStatusAccessViolation);
}

// ---- Faults left to the OS ----

int* volatile nowhere = reinterpret_cast<int*>(kNowhere);

void WriteNowhere() { *nowhere = 1; }

TEST(PosixFaultsDeathTest, ADeclinedFaultEndsTheProcessByItsSignal) {
  // The fault repeats when the handler returns; a trap, which stopped after its instruction, is
  // raised again.
  EXPECT_EXIT(
      {
        platform::SetFaultFilter(LeaveToTheOs);
        WriteNowhere();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(
      {
        platform::SetFaultFilter(LeaveToTheOs);
        Breakpoint();
      },
      ::testing::KilledBySignal(SIGTRAP), "");
  EXPECT_EXIT(
      {
        platform::SetFaultFilter(ContinueByJumpingBack);
        platform::SetFaultFilter(nullptr);
        IllegalInstruction();
      },
      ::testing::KilledBySignal(SIGILL), "");
}

TEST(PosixFaultsDeathTest, ASentFaultSignalIsNoFault) {
  for (const int signal : {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP}) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EXIT(
        {
          platform::SetFaultFilter(ContinueByJumpingBack);
          raise(signal);
        },
        ::testing::KilledBySignal(signal), "");
  }
}

}  // namespace
