// A routine that divides an integer by zero, for the test programs that report the fault. The
// division is written in assembly so that no compiler can fold it or drop it as undefined.
#pragma once

namespace {

// Each program that includes this defines it: it runs only when the division did not fault,
// and the call makes DivideByZero a caller, with a frame of its own on every compiler.
void AfterDivision();

[[gnu::noinline]] void DivideByZero() {
  asm volatile(
      "mov $1, %%eax\n\t"
      "xor %%ecx, %%ecx\n\t"
      "cltd\n\t"
      "idivl %%ecx"
      :
      :
      : "eax", "ecx", "edx", "cc");
  AfterDivision();
}

}  // namespace
