// The plain run-time error report, written by shut-down when a run-time error is recorded.
#pragma once

// Writes "Runtime error N at $XXXXXXXX", the backtrace and an empty line to ReportOutput,
// without I/O checks.
void WriteRunErrorReport();
