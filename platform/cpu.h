// The few processor operations the run-time needs, for x86-64 and i686: they depend on the
// architecture, not on the OS, so both platform folders share them.
#pragma once

#include <cstdint>

namespace platform {

// Calls `body` as the outermost routine of the call chain: its frame's caller link reads as null,
// and its return address is the return point in the routine that calls this, which it is always
// inlined into, as a C start-up routine does it: the last line of every backtrace then stands in
// RunProgram. The body runs on a 16-byte aligned stack; on x86-64 the red zone below the stack
// pointer is stepped over first.
// The unwinder does not follow frame links but the unwind tables: for the instructions of the call
// they mark the return-address register undefined, the end-of-stack mark a C start-up routine
// carries, so that an unwinder that reaches the body's caller stops there instead of reading the
// cleared frame pointer as a frame.
[[gnu::always_inline]] inline void CallAsOutermostFrame(void (*body)()) {
#if defined(__x86_64__)
  asm volatile(
      ".cfi_remember_state\n\t"
      ".cfi_undefined %%rip\n\t"
      "mov %%rbp, %%r12\n\t"
      "mov %%rsp, %%rbx\n\t"
      "sub $128, %%rsp\n\t"
      "and $-16, %%rsp\n\t"
      "xor %%ebp, %%ebp\n\t"
      "call *%0\n\t"
      "mov %%rbx, %%rsp\n\t"
      "mov %%r12, %%rbp\n\t"
      ".cfi_restore_state\n\t"
      :
      : "r"(body)
      : "rax", "rbx", "r12", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0", "xmm1",
        "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15", "memory", "cc");
#elif defined(__i386__)
  asm volatile(
      ".cfi_remember_state\n\t"
      ".cfi_undefined %%eip\n\t"
      "mov %%ebp, %%edi\n\t"
      "mov %%esp, %%ebx\n\t"
      "and $-16, %%esp\n\t"
      "xor %%ebp, %%ebp\n\t"
      "call *%0\n\t"
      "mov %%ebx, %%esp\n\t"
      "mov %%edi, %%ebp\n\t"
      ".cfi_restore_state\n\t"
      :
      : "S"(body)
      : "eax", "ebx", "ecx", "edx", "edi", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
        "xmm7", "memory", "cc");
#else
#error "unsupported architecture"
#endif
}

// The current stack segment selector.
inline std::uint32_t CurrentStackSelector() {
  std::uint16_t selector;
  asm volatile("mov %%ss, %0" : "=r"(selector));
  return selector;
}

// The current stack pointer.
[[gnu::always_inline]] inline std::uintptr_t CurrentStackPointer() {
  std::uintptr_t sp;
#if defined(__x86_64__)
  asm volatile("mov %%rsp, %0" : "=r"(sp));
#else
  asm volatile("mov %%esp, %0" : "=r"(sp));
#endif
  return sp;
}

// Puts the x87 unit and the SSE control word into their start-up state, which also clears a
// pending x87 exception that would otherwise trap again at the next x87 instruction.
inline void ResetFloatingPoint() {
  const std::uint32_t sse_default = 0x1F80;
  asm volatile("fninit\n\tldmxcsr %0" : : "m"(sse_default));
}

}  // namespace platform
