// The Windows fault hook on real faults: what the filter is told, and the thread context the
// faulting thread continues with, as the entered routine sees it (its arguments, its return
// address, its frame link, its flags and its stack). A C++ exception thrown by the entered
// routine must unwind through the faulting routine back into the test.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>

#include <cstdint>

#include "platform/cpu.h"
#include "platform/platform.h"
#include "tests/platform/fault_sites.h"

// The faulting instructions, labelled in the inline assembly below.
extern "C" char alignment_check_site[] asm("win32_alignment_check_site");

namespace {

constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr std::uint32_t kIntegerDivideByZero = 0xC0000094;
constexpr std::uint32_t kBreakpoint = 0x80000003;
constexpr std::uint32_t kIllegalInstruction = 0xC000001D;
constexpr std::uint32_t kStackOverflow = 0xC00000FD;
constexpr std::uintptr_t kArgument = 0x5EED1234;
constexpr std::uint32_t kAlignmentCheckFlag = 1u << 18;
constexpr int kOverflowFrameBytes = 1024;
constexpr int kUnreachableDepth = 1 << 30;

// What the entered routine found; it throws this or, after a stack overflow, jumps back.
struct Entered {
  std::uintptr_t argument;
  platform::CodeAddress fault_address;
  platform::CodeAddress return_address;
  void* frame_link;
  std::uintptr_t stack_pointer;
  std::uint32_t flags;
};

platform::FaultRecord last_record{};
Entered entered{};
constexpr int kJumpBufferWords = 5;  // what __builtin_setjmp keeps
void* jump_back[kJumpBufferWords];

std::uint32_t Flags() {
  std::uint32_t flags;
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  return flags;
}

Entered DescribeEntry(std::uintptr_t argument, platform::CodeAddress fault_address) {
  return {argument, fault_address, 0, nullptr, platform::CurrentStackPointer(), Flags()};
}

[[noreturn, gnu::noinline]] FAULT_ENTRY_ABI void ThrowFromEntry(
    std::uintptr_t argument, platform::CodeAddress fault_address) {
  platform::ResetFloatingPoint();
  Entered seen = DescribeEntry(argument, fault_address);
  seen.return_address = reinterpret_cast<platform::CodeAddress>(__builtin_return_address(0));
  seen.frame_link = *static_cast<void**>(__builtin_frame_address(0));
  throw seen;
}

[[noreturn, gnu::noinline]] FAULT_ENTRY_ABI void JumpBackFromEntry(
    std::uintptr_t argument, platform::CodeAddress fault_address) {
  entered = DescribeEntry(argument, fault_address);
  entered.return_address = reinterpret_cast<platform::CodeAddress>(__builtin_return_address(0));
  entered.frame_link = *static_cast<void**>(__builtin_frame_address(0));
  __builtin_longjmp(jump_back, 1);
}

platform::FaultDecision ContinueByThrowing(const platform::FaultRecord& record) {
  last_record = record;
  return {true, ThrowFromEntry, kArgument};
}

platform::FaultDecision ContinueByJumpingBack(const platform::FaultRecord& record) {
  last_record = record;
  return {true, JumpBackFromEntry, kArgument};
}

platform::FaultDecision LeaveToTheOs(const platform::FaultRecord&) { return {false, nullptr, 0}; }

// The faulting routines beyond the shared ones of fault_sites.h. Each records its own frame, so
// that the frame the filter is told and the frame link of the entered routine can be checked.

// Sets EFLAGS.AC and faults with it set; the entered routine must run with it clear (with it
// set, a misaligned access in the routine would fault again where the OS checks alignment).
[[gnu::noinline]] void BreakpointWithAlignmentCheck() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      "pushfl\n\t"
      "orl %0, (%%esp)\n\t"
      "popfl\n"
      ".globl win32_alignment_check_site\n"
      "win32_alignment_check_site:\n\t"
      "int3"
      :
      : "i"(kAlignmentCheckFlag)
      : "cc");
}

// Reached through a pointer the compiler cannot see through, so that the call stays a call
// that may throw.
using Routine = void (*)();
Routine volatile routine_to_run = nullptr;

struct FaultCase {
  const char* name;
  Routine routine;
  const char* site;
  std::uint32_t code;
};

class Win32FaultsTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetFaultFilter(nullptr); }

  // Runs the routine with the filter that continues by throwing, and returns what the entered
  // routine saw.
  Entered RunToEntry(Routine routine) {
    platform::SetFaultFilter(ContinueByThrowing);
    routine_to_run = routine;
    try {
      routine_to_run();
    } catch (const Entered& seen) {
      return seen;
    }
    ADD_FAILURE() << "the routine did not fault";
    return {};
  }
};

TEST_F(Win32FaultsTest, FaultingThreadContinuesAsIfTheInstructionHadCalled) {
  const FaultCase cases[] = {
      {"access violation", AccessViolation, access_violation_site, kAccessViolation},
      {"integer division by zero", DivideByZero, divide_by_zero_site, kIntegerDivideByZero},
      {"breakpoint", Breakpoint, breakpoint_site, kBreakpoint},
      {"illegal instruction", IllegalInstruction, illegal_instruction_site, kIllegalInstruction},
  };
  for (const FaultCase& fault : cases) {
    SCOPED_TRACE(fault.name);
    const Entered seen = RunToEntry(fault.routine);
    const auto site = reinterpret_cast<platform::CodeAddress>(fault.site);
    EXPECT_EQ(last_record.code, fault.code);
    EXPECT_EQ(last_record.address, site);  // a breakpoint too: Windows names the int3 itself
    EXPECT_EQ(last_record.frame, faulting_frame);
    EXPECT_EQ(last_record.stack_selector, platform::CurrentStackSelector());
    EXPECT_EQ(seen.argument, kArgument);
    EXPECT_EQ(seen.fault_address, site);
    EXPECT_EQ(seen.return_address, site + 1);
    EXPECT_EQ(seen.frame_link, faulting_frame);
  }
}

TEST_F(Win32FaultsTest, EnteredRoutineRunsWithAlignmentCheckClear) {
  const Entered seen = RunToEntry(BreakpointWithAlignmentCheck);
  EXPECT_EQ(last_record.address, reinterpret_cast<platform::CodeAddress>(alignment_check_site));
  EXPECT_EQ(seen.flags & kAlignmentCheckFlag, 0u);
  EXPECT_EQ(Flags() & kAlignmentCheckFlag, 0u);
}

// The outer end of the calling thread's stack, from its thread information block (FS:4).
std::uintptr_t ThreadStackBase() {
  std::uintptr_t base;
  asm("movl %%fs:4, %0" : "=r"(base));
  return base;
}

// Each frame takes a kilobyte and uses it after the inner call, so that the recursion stays a
// recursion at every optimisation level. The depth limit lies far beyond any stack.
[[gnu::noinline]] int Recurse(int depth) {
  if (depth == kUnreachableDepth) return 0;
  volatile char frame[kOverflowFrameBytes];
  frame[0] = static_cast<char>(depth);
  frame[kOverflowFrameBytes - 1] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0] + frame[kOverflowFrameBytes - 1];
}

// After a stack overflow the thread continues on a reserve area outside its own stack; its
// return address and frame link still lead back to the overflowing routine. The entered routine
// jumps back here, since an unwind out of a routine on another stack is not what this checks.
TEST_F(Win32FaultsTest, StackOverflowContinuesOnTheReserveArea) {
  const std::uintptr_t stack_base = ThreadStackBase();
  platform::SetFaultFilter(ContinueByJumpingBack);
  if (__builtin_setjmp(jump_back) == 0) {
    Recurse(0);
    FAIL() << "the recursion ended";
  }
  platform::SetFaultFilter(nullptr);
  _resetstkoflw();  // puts the guard page back for the tests after this one
  EXPECT_EQ(last_record.code, kStackOverflow);
  EXPECT_EQ(entered.argument, kArgument);
  EXPECT_EQ(entered.fault_address, last_record.address);
  EXPECT_EQ(entered.return_address, last_record.address + 1);
  EXPECT_EQ(entered.frame_link, last_record.frame);
  const std::uintptr_t stack_end = stack_base - platform::StackReserveSize();
  EXPECT_TRUE(entered.stack_pointer >= stack_base || entered.stack_pointer < stack_end)
      << std::hex << entered.stack_pointer << " in [" << stack_end << ", " << stack_base << ")";
}

// A fault the run-time's filter declines, or one with no filter installed, gets the OS's own
// handling: the process ends with the exception code.
TEST_F(Win32FaultsTest, DeclinedFaultEndsTheProcessWithItsCode) {
  EXPECT_EXIT(
      {
        platform::SetFaultFilter(LeaveToTheOs);
        AccessViolation();
      },
      ::testing::ExitedWithCode(static_cast<int>(kAccessViolation)), "");
  EXPECT_EXIT(
      {
        platform::SetFaultFilter(ContinueByThrowing);
        platform::SetFaultFilter(nullptr);
        DivideByZero();
      },
      ::testing::ExitedWithCode(static_cast<int>(kIntegerDivideByZero)), "");
}

}  // namespace
