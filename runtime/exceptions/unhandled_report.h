// The report of an exception that no protected region handles.
#pragma once

#include <cstdint>

#include "base/frames.h"
#include "base/run_error_numbers.h"
#include "runtime/control/raise.h"
#include "runtime/exceptions/exceptions.h"

// Writes the report to ReportOutput: "An unhandled exception occurred at $XXXXXXXX :", the
// class and message (or the note that the object is not of class Exception), the exception
// address and each backtrace address as backtrace lines, and an empty line. Every write is
// checked. An exception raised while the report is written is passed on and reported once in
// its turn; a failure of the report's own stream, or a second report that fails, ends the
// program with 217 instead of reporting again. `object` is never null.
void ReportUnhandledException(ExceptionObject* object, CodeAddress address, std::int32_t count,
                              const CodeAddress* backtrace);
