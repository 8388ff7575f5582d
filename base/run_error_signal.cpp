#include "base/run_error_signal.h"

#include "platform/platform.h"

RunErrorEntry RunErrorSignalEntry = nullptr;

[[noreturn, gnu::noinline]] void SignalRunError(std::int32_t number) {
  if (RunErrorSignalEntry != nullptr) RunErrorSignalEntry(number, CURRENT_FRAME());
  // No layer is there to report it: the number is all that can be said.
  platform::ExitProcess(static_cast<std::uint32_t>(number));
}
