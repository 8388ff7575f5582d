// The end of the program: the module table as it runs, the exit code, shut-down and the way out
// to the OS. Every way a program ends comes through here: the normal end, the plain path of a
// run-time error and the unhandled-exception path.
#pragma once

#include <cstdint>

using ModuleRoutine = void (*)();

// One module: its start routine and its finish routine, each optional (nullptr).
struct Module {
  ModuleRoutine start;
  ModuleRoutine finish;
};

struct ModuleTable {
  const Module* modules;
  std::int32_t count;
};

// The table of the running program, set by start-up; the modules counted from the first whose
// start routine has returned; the program's marking as a console program; the exit code.
extern const ModuleTable* RunningModules;
extern std::int32_t ModulesStarted;
extern bool ConsoleProgram;
extern std::int32_t ProcessExitCode;

// The normal end: shut-down, then the exit with ProcessExitCode.
[[noreturn]] void EndProgram();
[[noreturn]] void EndProgramWithCode(std::int32_t code);

// Finishes the started modules in reverse order, writes a recorded run-time error's report and
// flushes the output streams.
void ShutDown();
void FinishModules();

// Leaves the standard streams open, removes the fault filter and ends the process.
[[noreturn]] void ExitToOs();
