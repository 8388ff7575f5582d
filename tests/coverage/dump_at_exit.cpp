// The coverage build's way out of a process. The program and its tests end through _exit or
// _Exit, past the C library's exit handlers that would write the coverage counters, so the link
// of that build sends both here first (-Wl,--wrap), and the counters are written before the
// process ends. No other build links this file.
#include <sys/resource.h>

// The names are the ones the linker and the coverage run-time give.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
void __gcov_dump();
[[noreturn]] void __real__exit(int code);
[[noreturn]] void __real__Exit(int code);
}

namespace {

// A file size limit set for the program under test (to see its writes fail) must not stop the
// counters, which belong to the build.
void DumpCounters() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  __gcov_dump();
}

}  // namespace

extern "C" {
[[noreturn]] void __wrap__exit(int code) {
  DumpCounters();
  __real__exit(code);
}

[[noreturn]] void __wrap__Exit(int code) {
  DumpCounters();
  __real__Exit(code);
}
}
// NOLINTEND(readability-identifier-naming)
