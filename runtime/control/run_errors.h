// Run-time errors: the I/O check after every console operation, the entries through which every
// failure travels as a numbered run-time error, and the record of the plain path.
#pragma once

#include <cstdint>

#include "base/frames.h"
#include "base/run_error_signal.h"

// The routine that takes every run-time error over once the exception layer has started.
using RunErrorHandler = void (*)(std::int32_t number, CodeAddress address, Frame* frame);

extern RunErrorHandler RunErrorHook;

// The recorded run-time error of the plain path; recorded once RunErrorAddress is set.
extern std::uint16_t RunErrorNumber;
extern CodeAddress RunErrorAddress;
extern Frame* RunErrorFrame;

// Makes this layer the one that takes over the run-time errors that the lower layers signal
// (base/run_error_signal.h). The first step of the run-time's start, before anything can signal.
void TakeSignalledRunErrors();

// The I/O check: when the calling thread's IoResult is not 0, resets it and raises the run-time
// error of that number at the return point in the caller, just after this call.
[[gnu::noinline]] void CheckIoResult();

// The run-time error entry: hands the error to RunErrorHook; without one, records it and raises
// to an open protected region, or ends the program with the number as exit code.
[[noreturn, gnu::noinline]] void RunErrorAt(std::int32_t number, CodeAddress address, Frame* frame);

// The path of a run-time error that no exception layer takes over (before it has started, or
// when its prebuilt object is gone): records the error, then raises to an open protected region
// or ends the program with the number as exit code, so that shut-down writes the report.
[[noreturn, gnu::noinline]] void PlainRunErrorPath(std::int32_t number, CodeAddress address,
                                                   Frame* frame);

// RunErrorAt at the return address and caller frame stored in `frame`.
[[noreturn, gnu::noinline]] void RunErrorInFrame(std::int32_t number, Frame* frame);

// Records the error at the return point in its caller and ends the program, without the hook or
// any protected region.
[[noreturn, gnu::noinline]] void FatalRunError(std::uint16_t number);
