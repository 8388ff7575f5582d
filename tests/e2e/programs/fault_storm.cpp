// A fault that faults again on its way into the run-time error entry, for ever: the run-time's
// filter decides as usual, but the routine the thread continues in executes ud2 again before it
// reaches RunErrorAt. Each entry writes "entered" on standard output first. The filter keeps at
// most 16 faults waiting; the next one ends the program with the faults' run-time error.
#include <cstdint>

#include "console/standard_streams.h"
#include "console/text_output.h"
#include "platform/platform.h"
#include "runtime/control/fault_filter.h"
#include "runtime/startup/startup.h"

namespace {

FAULT_ENTRY_ABI [[noreturn, gnu::noinline]] void FaultAgain(std::uintptr_t, platform::CodeAddress) {
  WriteShortText(0, StandardOutput(), ShortText("entered"));
  WriteLineEnd(StandardOutput());
  for (;;) asm volatile("ud2");
}

platform::FaultDecision FaultAgainFilter(const platform::FaultRecord& record) {
  platform::FaultDecision decision = OsFaultFilter(record);
  if (decision.continue_execution) decision.entry = FaultAgain;
  return decision;
}

[[gnu::noinline]] void Body() {
  StartModules();
  platform::SetFaultFilter(FaultAgainFilter);
  for (;;) asm volatile("ud2");
}

constexpr Module kPlainModules[] = {{StartCoreRuntime, nullptr}};
constexpr ModuleTable kPlainModuleTable = {kPlainModules, 1};

}  // namespace

int main() { ProcessEntry(kPlainModuleTable, Body); }
