// Start-up: the process entry, the outermost call of the program body, the run-time's module
// table and the start of its modules. The end of the program is in runtime/control/shutdown.h.
#pragma once

#include <cstdint>

#include "runtime/control/shutdown.h"

using ProgramBody = void (*)();

// The run-time's five modules in start order: the core run-time and console layer, resource
// access, stored message texts, the optional OS library and the exception layer.
const ModuleTable& StandardModuleTable();

// The executable's entry: marks the program as a console program and runs it.
[[noreturn]] void ProcessEntry(const ModuleTable& table, ProgramBody body);

// Takes over the run-time errors of the lower layers, prepares the platform's transfers,
// installs the fault filter, records the stack and calls the body as the outermost routine of
// every call chain. The body ends with EndProgram.
[[noreturn, gnu::noinline]] void RunProgram(const ModuleTable& table, ProgramBody body);

// Starts every module of the table in order; a module counts as started once its start
// routine has returned.
void StartModules();

// The start routine of the core run-time and console layer.
void StartCoreRuntime();
