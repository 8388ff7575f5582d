#include "runtime/raise.h"

#include "runtime/run_errors.h"
#include "runtime/startup.h"

namespace {

constinit thread_local ProtectedRegion* innermost_region = nullptr;
constinit thread_local ActiveException* newest_exception = nullptr;

}  // namespace

ProtectedRegion::ProtectedRegion() : outer_(innermost_region), open_(true) {
  innermost_region = this;
}

void ProtectedRegion::Close() {
  if (!open_) return;
  open_ = false;
  innermost_region = outer_;
}

void ResetExceptionState() {
  innermost_region = nullptr;
  newest_exception = nullptr;
}

bool ProtectedRegionOpen() { return innermost_region != nullptr; }

ActiveException* NewestActiveException() { return newest_exception; }

// Placeholders until the exception layer lands: raising only reaches a region or the plain end.
void DiscardActiveException() {}

[[noreturn, gnu::noinline]] void RaiseAt(ExceptionObject*, CodeAddress, Frame*) {
  if (ProtectedRegionOpen()) throw RaisedException{};
  RunUnhandledPath();
}

[[noreturn, gnu::noinline]] void ReRaise() {
  if (ProtectedRegionOpen()) throw RaisedException{};
  RunUnhandledPath();
}

[[noreturn]] void RunUnhandledPath() {
  if (RunErrorAddress == 0) FatalRunError(217);
  EndProgramWithCode(RunErrorNumber);
}
