/*
 * Ranks the possible causes of a failure to pick one exit code.
 */
#include "runtime/control/exit_code.h"

#include "base/run_error_numbers.h"
#include "runtime/control/run_errors.h"

std::int32_t ExitCodeOf(const FailureEnding& ending) {
  if (ending.exception_layer_reports) return kUnhandledExitCode;
  // A recorded 216 beats an own code of 217; even a recorded 0 wins.
  if (ending.run_error_recorded) return ending.recorded_run_error;
  return ending.own_code;
}

std::int32_t FailureExitCode(bool exception_layer_reports, std::int32_t own_code) {
  return ExitCodeOf({exception_layer_reports, RunErrorAddress != 0, RunErrorNumber, own_code});
}
