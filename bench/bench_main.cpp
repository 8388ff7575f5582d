// The benchmark binary: registers every family, then runs what the command line selects.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>

#include "bench/allocation_watch.h"
#include "bench/benchmarks.h"

namespace {

constexpr int kSetUpFailed = 2;

}  // namespace

void RegisterMeasured(std::string_view family, std::string_view case_name, std::string_view role,
                      MeasuredLoop loop) {
  std::string name;
  name.append(family).append("/").append(case_name).append("/").append(role);
  benchmark::RegisterBenchmark(name.c_str(), [loop = std::move(loop)](benchmark::State& state) {
    const AllocationWatch watch;
    loop(state);
    watch.Report(state);
  });
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every family registers, so that one failed self-check does not hide the others.
  bool set_up = RegisterIntegerTextBenchmarks();
  set_up = RegisterTextOutputBenchmarks() && set_up;
  set_up = RegisterLineInputBenchmarks() && set_up;
  set_up = RegisterIoCheckBenchmarks() && set_up;
  set_up = RegisterOsWriteBenchmarks() && set_up;
  if (!set_up) {
    std::fputs("benchmark set-up failed its self-check\n", stderr);
    return kSetUpFailed;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
