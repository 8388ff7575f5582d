#include "runtime/control/shutdown.h"

#include "base/memory.h"
#include "console/standard_streams.h"
#include "console/transfers.h"
#include "platform/platform.h"
#include "runtime/control/run_error_report.h"
#include "runtime/control/run_errors.h"

const ModuleTable* RunningModules = nullptr;
std::int32_t ModulesStarted = 0;
bool ConsoleProgram = false;
std::int32_t ProcessExitCode = 0;

namespace {

void FlushIfOutput(TextStream& stream) {
  if (stream.Mode == ModeOutput) FlushStream(stream);
}

}  // namespace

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
    const Module& module = RunningModules->modules[ModulesStarted];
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
  // The program is a console program (ConsoleProgram), which leaves its standard streams open:
  // the OS closes their handles.
  platform::SetFaultFilter(nullptr);
  platform::ExitProcess(static_cast<std::uint32_t>(ProcessExitCode));
}
