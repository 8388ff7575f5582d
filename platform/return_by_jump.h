// RETURNS_BY_JUMP, the mark of a routine that returns by a jump instead of a plain return.
//
// The rule it serves: no plain return between a system call and the dialogue's routine that
// waits for it. AskInteger's loop makes a write for every prompt and every complaint, and a read
// whenever the input buffer runs out; every routine on the way back from those calls to the
// loop carries the mark: the platform's reads and writes, the console layer's transfers, line
// input and text output, and AskText.
//
// Why: after a system call the processor's return predictor no longer holds the return
// addresses of the frames made before it, and the first return to such a frame costs far more
// than the routine's own work. A marked routine returns through the jump below instead, which
// the indirect-branch predictor gets right, since the routine returns to the same places again
// and again.
//
// GCC makes every return of a marked routine a jump to __x86_return_thunk, the name it expects
// the thunk under. The thunk is defined here once, in a section of its own that every object
// carries and the linker keeps once. It pops the return address into rcx, which no return value
// uses and every caller expects to lose. Elsewhere (clang, Windows, i686) the mark is empty: a
// plain return.
//
// The pop would leave the return address unmatched for a shadow stack, and the jump lands where
// no branch target is marked: a build with control-flow protection (-fcf-protection, which
// defines __CET__) returns plainly.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__CET__)

#define RETURNS_BY_JUMP [[gnu::function_return("thunk-extern")]]

asm(".pushsection .text.__x86_return_thunk,\"axG\",@progbits,__x86_return_thunk,comdat\n\t"
    ".globl __x86_return_thunk\n\t"
    ".hidden __x86_return_thunk\n\t"
    ".type __x86_return_thunk, @function\n"
    "__x86_return_thunk:\n\t"
    ".cfi_startproc\n\t"
    "pop %rcx\n\t"
    ".cfi_adjust_cfa_offset -8\n\t"
    ".cfi_register %rip, %rcx\n\t"
    "jmp *%rcx\n\t"
    ".cfi_endproc\n\t"
    ".size __x86_return_thunk, . - __x86_return_thunk\n\t"
    ".popsection");

#else

#define RETURNS_BY_JUMP

#endif
