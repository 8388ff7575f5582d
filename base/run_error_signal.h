// The declaration through which every layer signals a run-time error. The layer that reports
// run-time errors, above all others, installs the entry; this one only hands the error over, so
// that no lower layer depends on the layers above it.
#pragma once

#include <cstdint>

#include "base/frames.h"

// Takes run-time error `number` over, standing at the return address and in the caller frame
// stored in `frame`. Never returns.
using RunErrorEntry = void (*)(std::int32_t number, Frame* frame);

// Set by the run-time error layer as the first step of start-up; until then an error ends the
// process with its number as exit code.
extern RunErrorEntry RunErrorSignalEntry;

// The run-time error `number` at the return point in the routine that calls this.
[[noreturn, gnu::noinline]] void SignalRunError(std::int32_t number);
