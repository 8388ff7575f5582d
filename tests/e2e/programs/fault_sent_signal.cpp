// Writes "ready" once its fault handling is in place, then waits for one line of standard input
// and ends normally. A test sends it a fault signal while it waits: a signal that is sent, not
// raised by a faulting instruction, is no processor fault.
#include "console/line_input.h"
#include "console/standard_streams.h"
#include "console/text_output.h"
#include "runtime/control/run_errors.h"
#include "runtime/startup/startup.h"

namespace {

[[gnu::noinline]] void Body() {
  StartModules();
  WriteShortText(0, StandardOutput(), ShortText("ready"));
  WriteLineEnd(StandardOutput());
  CheckIoResult();
  ShortText line;
  ReadShortText(StandardInput(), line, kMaxShortText);
  CheckIoResult();
  EndProgram();
}

constexpr Module kPlainModules[] = {{StartCoreRuntime, nullptr}};
constexpr ModuleTable kPlainModuleTable = {kPlainModules, 1};

}  // namespace

int main() { ProcessEntry(kPlainModuleTable, Body); }
