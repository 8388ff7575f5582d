// RETURNS_BY_JUMP marks a routine that usually returns after a system call made since it was
// called: the OS-call routines of the platform and the routines above them that the dialogue
// passes through on every prompt and every line.
//
// After a system call the processor's return predictor no longer holds the return addresses of
// the frames made before it. On the x86-64 machines we measured (AMD EPYC under a hypervisor,
// Linux with its defences against speculative execution) the first return to such a frame costs
// about 80 ns, a fifth of a whole write of a line to /dev/null; the returns after it cost a few
// ns each. A marked routine returns through the jump below instead, which the indirect-branch
// predictor gets right, since the routine returns to the same place again and again.
//
// GCC makes every return of a marked routine a jump to __x86_return_thunk, the name it expects
// the thunk under. Each file that includes this header carries a copy of the thunk of its own,
// local to it, so that the jump in each copy is predicted for the routines of that file alone:
// with one copy for the whole program, the one jump went to the callers of the OS calls and of
// AskText in turn, and a rejected answer took about 1.5 % longer. The thunk pops the return
// address into rcx, which no return value uses and every caller expects to lose. Elsewhere
// (clang, Windows, i686) the mark is empty: a plain return.
//
// The pop would leave the return address unmatched for a shadow stack, and the jump lands where
// no branch target is marked: a build with control-flow protection (-fcf-protection, which
// defines __CET__) returns plainly.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__CET__)

#define RETURNS_BY_JUMP [[gnu::function_return("thunk-extern")]]

asm(".pushsection .text\n\t"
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
