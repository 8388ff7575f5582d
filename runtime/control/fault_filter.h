// The translation of processor faults into run-time errors.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The process's unhandled-fault filter: chooses the run-time error of the fault's exception code
// and lets the faulting thread continue in the run-time error entry, as if the faulting
// instruction had called it. Leaves the fault to the OS when it comes from another stack; ends the
// program when 16 faults are already waiting. An overflow of the reserve abandons the open
// protected regions before it continues.
platform::FaultDecision OsFaultFilter(const platform::FaultRecord& record);

// The run-time error number of a Windows exception code, and whether the floating-point unit is
// reset before the error is entered.
struct FaultTranslation {
  std::int32_t run_error;
  bool reset_floating_point;
};
FaultTranslation TranslateFault(std::uint32_t exception_code);
