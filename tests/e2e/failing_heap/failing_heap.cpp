// The heap of birthyear_failing_heap, a test build of birthyear: the same program over a heap
// that fails allocations when the environment asks it to, and tells a test where each one was
// asked for.
//
//   BIRTHYEAR_FAIL_ALLOCATION=K   the K-th allocation of the run fails (1 is the first)
//   BIRTHYEAR_FAIL_FROM=1         and so does every one after it
//   BIRTHYEAR_ALLOCATION_TRACE=FD each allocation writes one line to descriptor FD: its number,
//                                 and the two return addresses above the memory layer's own
//                                 routine, which name the place that asked for the block
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/frames.h"
#include "platform/platform.h"

namespace {

struct Settings {
  unsigned long fail_at = 0;  // 0: no allocation fails
  bool fail_from = false;
  int trace = -1;
};

unsigned long Number(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? 0 : std::strtoul(text, nullptr, 10);
}

const Settings& TheSettings() {
  static const Settings settings = {Number("BIRTHYEAR_FAIL_ALLOCATION"),
                                    Number("BIRTHYEAR_FAIL_FROM") != 0,
                                    std::getenv("BIRTHYEAR_ALLOCATION_TRACE") == nullptr
                                        ? -1
                                        : static_cast<int>(Number("BIRTHYEAR_ALLOCATION_TRACE"))};
  return settings;
}

unsigned long allocations = 0;

bool Fails(unsigned long number) {
  const Settings& settings = TheSettings();
  if (settings.fail_at == 0) return false;
  return settings.fail_from ? number >= settings.fail_at : number == settings.fail_at;
}

void Trace(unsigned long number, CodeAddress caller, CodeAddress callers_caller) {
  const int trace = TheSettings().trace;
  if (trace < 0) return;
  char line[64];
  const int length =
      std::snprintf(line, sizeof line, "%lu %lx %lx\n", number, static_cast<unsigned long>(caller),
                    static_cast<unsigned long>(callers_caller));
  // A trace line that cannot be written shows in the test as a line missing.
  if (length > 0 && write(trace, line, static_cast<std::size_t>(length)) < 0) return;
}

}  // namespace

namespace platform {

// Called by the memory layer's TryAllocateMemory: the frame records above name its caller and
// the caller's caller. Every routine of the program keeps its frame record.
[[gnu::noinline]] void* AllocateHeapBlock(std::size_t size) {
  const unsigned long number = ++allocations;
  const Frame* allocator = CallerOf(CURRENT_FRAME());
  Trace(number, ReturnAddressOf(allocator), ReturnAddressOf(CallerOf(allocator)));
  return Fails(number) ? nullptr : std::malloc(size);
}

void FreeHeapBlock(void* block) { std::free(block); }

}  // namespace platform
