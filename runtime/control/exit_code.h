// The exit code of a program that ends by a failure, decided in one place for every way it ends:
// the plain path of a run-time error, the unhandled-exception path, the report that gives up and
// the end from the fault filter.
#pragma once

#include <cstdint>

// What decides the code. The precedence, highest first: the exception layer's report, which
// always ends with 217; a recorded run-time error of the plain path, whose report shut-down
// writes, with its number; else the code of the ending itself.
struct FailureEnding {
  bool exception_layer_reports;  // the failure is the exception layer's, reported or on its way
  bool run_error_recorded;       // RunErrorAddress is set
  std::int32_t recorded_run_error;
  std::int32_t own_code;
};

std::int32_t ExitCodeOf(const FailureEnding& ending);

// ExitCodeOf for the program's state now: its recorded run-time error, if any.
std::int32_t FailureExitCode(bool exception_layer_reports, std::int32_t own_code);
