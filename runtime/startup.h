// Start-up and shut-down: the process entry, the module table, the exit code and the way out.
#pragma once

#include <cstdint>

using ProgramBody = void (*)();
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

// The run-time's five modules in start order: the core run-time and console layer, resource
// access, stored message texts, the optional OS library and the exception layer.
const ModuleTable& StandardModuleTable();

extern bool ConsoleProgram;
extern std::int32_t ProcessExitCode;
extern std::int32_t ModulesStarted;

// The executable's entry: marks the program as a console program and runs it.
[[noreturn]] void ProcessEntry(const ModuleTable& table, ProgramBody body);

// Installs the fault filter, records the stack and calls the body as the outermost routine of
// every call chain. The body ends with EndProgram.
[[noreturn, gnu::noinline]] void RunProgram(const ModuleTable& table, ProgramBody body);

// Starts every module of the table in order; a module counts as started once its start
// routine has returned.
void StartModules();

// The start routine of the core run-time and console layer.
void StartCoreRuntime();

// The normal end: shut-down, then the exit with ProcessExitCode.
[[noreturn]] void EndProgram();
[[noreturn]] void EndProgramWithCode(std::int32_t code);

// Finishes the started modules in reverse order, writes a recorded run-time error's report and
// flushes the output streams.
void ShutDown();
void FinishModules();

// Leaves the standard streams open, removes the fault filter and ends the process.
[[noreturn]] void ExitToOs();
