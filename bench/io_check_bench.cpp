// The I/O check with no failure pending, which runs after every console operation, against a
// call of a routine that does nothing.
#include <string_view>

#include "bench/benchmarks.h"
#include "bench/empty_call.h"
#include "console/text_stream.h"
#include "runtime/control/run_errors.h"

namespace {

constexpr std::string_view kFamily = "io_check";
constexpr std::string_view kCaseName = "no_failure";
constexpr std::string_view kEmptyCallRole = "baseline_empty_call";

}  // namespace

bool RegisterIoCheckBenchmarks() {
  RegisterMeasured(kFamily, kCaseName, kOursRole, [](benchmark::State& state) {
    for (auto _ : state) CheckIoResult();
  });
  RegisterMeasured(kFamily, kCaseName, kEmptyCallRole, [](benchmark::State& state) {
    for (auto _ : state) EmptyCall();
  });
  // A pending code would make the check raise instead of return.
  return IoResult == 0;
}
