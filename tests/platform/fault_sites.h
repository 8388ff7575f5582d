// Routines that fault at a labelled instruction, shared by the tests of each platform's fault
// hook. Each records its own frame first, so that a test can check the frame the filter is told
// and the frame link of the routine the thread continues in. Included by one file of a test
// program: the labels are global symbols.
#pragma once

extern "C" char access_violation_site[] asm("fault_access_violation_site");
extern "C" char divide_by_zero_site[] asm("fault_divide_by_zero_site");
extern "C" char breakpoint_site[] asm("fault_breakpoint_site");
extern "C" char illegal_instruction_site[] asm("fault_illegal_instruction_site");

namespace {

void* faulting_frame = nullptr;

[[gnu::noinline]] void AccessViolation() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      ".globl fault_access_violation_site\n"
      "fault_access_violation_site:\n\t"
      "movl 0, %%eax"
      :
      :
      : "eax", "memory");
}

[[gnu::noinline]] void DivideByZero() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      "xorl %%ecx, %%ecx\n\t"
      "xorl %%edx, %%edx\n\t"
      "movl $1, %%eax\n"
      ".globl fault_divide_by_zero_site\n"
      "fault_divide_by_zero_site:\n\t"
      "idivl %%ecx"
      :
      :
      : "eax", "ecx", "edx", "cc");
}

[[gnu::noinline]] void Breakpoint() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      ".globl fault_breakpoint_site\n"
      "fault_breakpoint_site:\n\t"
      "int3");
}

[[gnu::noinline]] void IllegalInstruction() {
  faulting_frame = __builtin_frame_address(0);
  asm volatile(
      ".globl fault_illegal_instruction_site\n"
      "fault_illegal_instruction_site:\n\t"
      "ud2");
}

}  // namespace
