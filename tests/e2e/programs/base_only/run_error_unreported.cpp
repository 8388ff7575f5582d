// The lowest layer alone, with no layer above it to take its run-time errors over: an error that
// it signals ends the process with the error's number as exit code, and nothing is written.
#include <cstdint>

#include "base/memory.h"

int main() {
  // No block of this size fits in the address space: run-time error 203.
  AllocateMemory(SIZE_MAX);
  return 0;
}
