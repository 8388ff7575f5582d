// Counting allocations around a measured loop: the C++ heap through the binary's own global
// operator new, and the run-time's memory layer through its count of live blocks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

// Calls of any form of the global operator new since the program started.
std::size_t HeapAllocationCount();

// Takes both counts when made; Report adds what changed since then to the benchmark's counters
// "heap_allocations" and "runtime_blocks". Make it right before the loop and report right after,
// so that the counts cover the loop alone.
class AllocationWatch {
 public:
  AllocationWatch();

  // Records the two counters on `state`. The live-block count is a net figure: a block taken
  // and given back inside the loop does not show in it.
  void Report(benchmark::State& state) const;

 private:
  std::size_t heap_allocations_at_start_;
  std::size_t runtime_blocks_at_start_;
};
