// The stack protector's canary (the compiler names it __stack_chk_guard) and its failure on
// Windows. The compiler's own (libssp) seeds the canary from advapi32's random generator, which
// would make the program import a third DLL; this one mixes what kernel32 tells of the moment and
// the process, as the C runtimes of Windows seed their stack cookie.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

extern "C" {

// Read at the entry of every protected routine and compared at its exit.
std::uintptr_t __stack_chk_guard = 0;  // NOLINT(readability-identifier-naming): the compiler's

// The guard is set before any constructor of the program runs, by a routine that carries no
// canary itself.
[[gnu::constructor(101), gnu::no_stack_protector]] static void SeedStackGuard() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  std::uintptr_t guard = now.dwLowDateTime ^ now.dwHighDateTime;
  guard ^= ::GetCurrentProcessId() ^ (::GetCurrentThreadId() << 16) ^ ::GetTickCount();
  guard ^= counter.LowPart ^ static_cast<std::uintptr_t>(counter.HighPart);
  // A zero byte first stops a string copy that runs over the canary.
  __stack_chk_guard = guard & ~std::uintptr_t{0xFF};
}

// A routine's canary was overwritten: the stack that a report would walk is the one that was
// overwritten, so the process ends at once, with the code Windows gives a stack buffer overrun.
[[noreturn]] void __stack_chk_fail() {  // NOLINT(readability-identifier-naming): the compiler's
  constexpr UINT kStatusStackBufferOverrun = 0xC0000409;
  ::TerminateProcess(::GetCurrentProcess(), kStatusStackBufferOverrun);
  __builtin_trap();
}
}
