// What this folder is written for: Linux with the GNU C library on x86-64. It reads the thread
// context of a signal as x86-64 registers, makes the read and write system calls itself, reads
// Linux's signal codes and the kernel's saved stack selector, finds the main thread's stack
// where Linux lays it out (its high end after the executable's name, growing down to the
// resource limit), and asks the GNU C library for the auxiliary vector. Any other POSIX system
// needs a folder of its own.
#pragma once

#if !defined(__linux__) || !defined(__GLIBC__) || !defined(__x86_64__)
#error "platform/posix is Linux with the GNU C library on x86-64"
#endif
