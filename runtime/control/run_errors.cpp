/*
 * Gives each run-time error an address and caller frame, then passes it to the hook or, without
 * one, records it and raises or ends the program; FatalRunError skips hook and raise.
 */
#include "runtime/control/run_errors.h"

#include "console/text_stream.h"
#include "runtime/control/exit_code.h"
#include "runtime/control/raise.h"
#include "runtime/control/shutdown.h"

RunErrorHandler RunErrorHook = nullptr;
std::uint16_t RunErrorNumber = 0;
CodeAddress RunErrorAddress = 0;
Frame* RunErrorFrame = nullptr;

void TakeSignalledRunErrors() { RunErrorSignalEntry = RunErrorInFrame; }

[[gnu::noinline]] void CheckIoResult() {
  if (IoResult == 0) return;
  const std::uint16_t number = IoResult;
  // Cleared first because the raise does not come back here; left set, the next check would raise
  // the same error again.
  IoResult = 0;
  RunErrorInFrame(number, CURRENT_FRAME());
}

[[noreturn, gnu::noinline]] void RunErrorAt(std::int32_t number, CodeAddress address,
                                            Frame* frame) {
  // If the hook returns, the plain path still ends the error.
  if (RunErrorHook != nullptr) RunErrorHook(number, address, frame);
  PlainRunErrorPath(number, address, frame);
}

[[noreturn, gnu::noinline]] void PlainRunErrorPath(std::int32_t number, CodeAddress address,
                                                   Frame* frame) {
  // Recorded before the raise, which carries no object: shut-down reports from this record.
  RunErrorNumber = static_cast<std::uint16_t>(number);
  RunErrorAddress = address;
  RunErrorFrame = frame;
  if (ProtectedRegionOpen()) RaiseAt(nullptr, address, frame);
  EndProgramWithCode(FailureExitCode(false, number));
}

[[noreturn, gnu::noinline]] void RunErrorInFrame(std::int32_t number, Frame* frame) {
  RunErrorAt(number, ReturnAddressOf(frame), CallerOf(frame));
}

[[noreturn, gnu::noinline]] void FatalRunError(std::uint16_t number) {
  // Inlined, this would be the caller's frame, and the address one call too far out.
  const Frame* own = CURRENT_FRAME();
  RunErrorNumber = number;
  RunErrorAddress = ReturnAddressOf(own);
  RunErrorFrame = CallerOf(own);
  EndProgramWithCode(FailureExitCode(false, number));
}
