// What this folder is written for: Linux with the GNU C library on x86-64. It reads the thread
// context of a signal as x86-64 registers, asks the GNU C library for the thread's stack
// (pthread_getattr_np), reads Linux's signal codes and the kernel's saved stack selector, and
// counts on the Linux stack growing until its resource limit. Any other POSIX system needs a
// folder of its own.
#pragma once

#if !defined(__linux__) || !defined(__GLIBC__) || !defined(__x86_64__)
#error "platform/posix is Linux with the GNU C library on x86-64"
#endif
