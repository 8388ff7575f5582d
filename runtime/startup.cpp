#include "runtime/startup.h"

#include "base/memory.h"
#include "base/stack_bounds.h"
#include "console/standard_streams.h"
#include "console/transfers.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "runtime/fault_filter.h"
#include "runtime/foreign_exceptions.h"
#include "runtime/raise.h"
#include "runtime/run_error_report.h"
#include "runtime/run_errors.h"

bool ConsoleProgram = false;
std::int32_t ProcessExitCode = 0;
std::int32_t ModulesStarted = 0;

namespace {

const ModuleTable* module_table = nullptr;

void FlushIfOutput(TextStream& stream) {
  if (stream.Mode == ModeOutput) FlushStream(stream);
}

}  // namespace

[[noreturn]] void ProcessEntry(const ModuleTable& table, ProgramBody body) {
  ConsoleProgram = true;
  RunProgram(table, body);
}

[[noreturn, gnu::noinline]] void RunProgram(const ModuleTable& table, ProgramBody body) {
  module_table = &table;
  platform::SetFaultFilter(OsFaultFilter);
  CatchForeignExceptions();
  MainStackOuterEnd = platform::CurrentStackPointer();
  MainStackSelector = platform::CurrentStackSelector();
  platform::CallAsOutermostFrame(body);
  // The body ends with EndProgram; a body that returns ends the program normally all the same.
  EndProgram();
}

void StartModules() {
  for (std::int32_t position = 1; position <= module_table->count; ++position) {
    const Module& module = module_table->modules[position - 1];
    if (module.start != nullptr) module.start();
    ModulesStarted = position;
  }
}

void StartCoreRuntime() {
  MainStackInnerEnd = MainStackOuterEnd - platform::StackReserveSize();
  StartMemoryLayer();
  ResetExceptionState();
  platform::ResetFloatingPoint();
  OpenStandardStreams();
  IoResult = 0;
  LastOsError = 0;
}

[[noreturn]] void EndProgramWithCode(std::int32_t code) {
  ProcessExitCode = code;
  EndProgram();
}

[[noreturn]] void EndProgram() {
  ShutDown();
  ExitToOs();
}

void FinishModules() {
  // The count goes down before the call, so that a shut-down entered again from inside a finish
  // routine finishes only the modules not finished yet.
  while (ModulesStarted > 0) {
    --ModulesStarted;
    const Module& module = module_table->modules[ModulesStarted];
    if (module.finish != nullptr) module.finish();
  }
}

void ShutDown() {
  FinishModules();
  if (RunErrorAddress != 0) WriteRunErrorReport();
  FlushIfOutput(StandardOutput());
  FlushIfOutput(StandardError());
  FlushIfOutput(ReportOutput());
  FlushIfOutput(ReportErrorOutput());
  ReleaseThreadMemory();
}

[[noreturn]] void ExitToOs() {
  // A console program leaves its standard streams open: the OS closes their handles.
  if (!ConsoleProgram) {
    for (TextStream* stream : {&StandardInput(), &StandardOutput(), &StandardError(),
                               &ReportOutput(), &ReportErrorOutput()}) {
      CloseStream(*stream);
    }
  }
  platform::SetFaultFilter(nullptr);
  platform::ExitProcess(static_cast<std::uint32_t>(ProcessExitCode));
}
