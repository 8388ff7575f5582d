/*
 * Brings a program from process entry to its body and starts the modules. RunProgram stores the
 * module table and the stack's outer end, which StartModules and StartCoreRuntime read later, so
 * neither may run before it. Control never returns from the body to the entry's caller.
 */
#include "runtime/startup/startup.h"

#include "base/memory.h"
#include "base/stack_bounds.h"
#include "console/standard_streams.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "runtime/control/fault_filter.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"
#include "runtime/exceptions/foreign_exceptions.h"

[[noreturn]] void ProcessEntry(const ModuleTable& table, ProgramBody body) {
  ConsoleProgram = true;
  RunProgram(table, body);
}

[[noreturn, gnu::noinline]] void RunProgram(const ModuleTable& table, ProgramBody body) {
  TakeSignalledRunErrors();
  platform::PrepareTransfers();
  RunningModules = &table;
  platform::SetFaultFilter(OsFaultFilter);
  CatchForeignExceptions();
  MainStackOuterEnd = platform::CurrentStackPointer();
  MainStackSelector = platform::CurrentStackSelector();
  platform::CallAsOutermostFrame(body);
  // The body ends with EndProgram; a body that returns ends the program normally all the same.
  EndProgram();
}

void StartModules() {
  for (std::int32_t position = 1; position <= RunningModules->count; ++position) {
    const Module& module = RunningModules->modules[position - 1];
    if (module.start != nullptr) module.start();
    // Positions count from 1: if module 3 ends the program while starting, the count is still 2.
    ModulesStarted = position;
  }
}

void StartCoreRuntime() {
  // The stack grows downward, so the inner end lies one reserve size below the address RunProgram
  // recorded.
  MainStackInnerEnd = MainStackOuterEnd - platform::StackReserveSize();
  StartMemoryLayer();
  ResetExceptionState();
  platform::ResetFloatingPoint();
  OpenStandardStreams();
  IoResult = 0;
  LastOsError = 0;
}
