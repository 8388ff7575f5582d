// How the benchmarks are named and registered. Each case of a family is measured twice in the
// same run: "FAMILY/CASE/ours" runs the run-time's routine, and each "FAMILY/CASE/baseline_KIND"
// does the same work by the plainest means at hand. bench/run divides the first time by each
// baseline time, so that the figures do not depend on the machine.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>

inline constexpr std::string_view kOursRole = "ours";
inline constexpr std::string_view kBaselineRolePrefix = "baseline_";

// The measured loop of one benchmark: `for (auto _ : state) { ... }`, with at most a reset of
// its fixture before and a check of what the loop did after, neither of which may allocate: the
// allocation counts cover all of it. Set-up that allocates belongs in the code that registers it.
using MeasuredLoop = std::function<void(benchmark::State& state)>;

// Registers `loop` as FAMILY/CASE/ROLE, with the allocation counters around it. `role` is
// kOursRole or kBaselineRolePrefix followed by the kind of baseline.
void RegisterMeasured(std::string_view family, std::string_view case_name, std::string_view role,
                      MeasuredLoop loop);

// The families. Each registers its cases and returns false when a self-check of its set-up
// fails (for instance, when its baseline would not do the same work as the routine measured).
bool RegisterIntegerTextBenchmarks();
bool RegisterTextOutputBenchmarks();
bool RegisterLineInputBenchmarks();
bool RegisterIoCheckBenchmarks();
bool RegisterOsWriteBenchmarks();
