// The coverage build's ways out of a process. The program and its tests end through _exit or
// _Exit, past the C library's exit handlers that would write the coverage counters, so the link
// of that build sends both here first (-Wl,--wrap), and the counters are written before the
// process ends. A fault that the run-time leaves to the OS ends the process by its signal, with
// no exit at all: the handler gives the signal its default action back (sigaction) and then
// either raises it or returns to the faulting instruction. Both calls come here too, and the
// counters so far are written before them. No other build links this file.
#include <signal.h>
#include <sys/resource.h>

// The names are the ones the linker and the coverage run-time give.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
void __gcov_dump();
void __gcov_reset();
[[noreturn]] void __real__exit(int code);
[[noreturn]] void __real__Exit(int code);
int __real_sigaction(int signal, const struct sigaction* action, struct sigaction* previous);
int __real_raise(int signal);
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

// Writes the counters so far and starts them again from zero, for a process that may end by a
// signal now or run on and write the rest at its exit.
void DumpCountersSoFar() {
  DumpCounters();
  __gcov_reset();
}

// The fault handler runs on the alternate signal stack; the program's ordinary calls of
// sigaction (installing the handler, removing it at exit) do not, and write nothing here.
bool OnSignalStack() {
  stack_t current{};
  return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) != 0;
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

int __wrap_sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  if (action != nullptr && action->sa_handler == SIG_DFL && OnSignalStack()) DumpCountersSoFar();
  return __real_sigaction(signal, action, previous);
}

int __wrap_raise(int signal) {
  DumpCountersSoFar();
  return __real_raise(signal);
}
}
// NOLINTEND(readability-identifier-naming)
