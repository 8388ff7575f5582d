#include "runtime/raise.h"

#include "runtime/run_errors.h"
#include "runtime/startup.h"

// Placeholder until the exception layer lands.
void ResetExceptionState() {}
bool ProtectedRegionOpen() { return false; }
ActiveException* NewestActiveException() { return nullptr; }
[[noreturn, gnu::noinline]] void RaiseAt(ExceptionObject*, CodeAddress, Frame*) {
  RunUnhandledPath();
}
[[noreturn, gnu::noinline]] void ReRaise() { RunUnhandledPath(); }
[[noreturn]] void RunUnhandledPath() {
  if (RunErrorAddress == 0) FatalRunError(217);
  EndProgramWithCode(RunErrorNumber);
}
