/*
 * Tells whether a whole frame record can be read, trying the recorded main stack before the
 * platform's fault reserve.
 */
#include "base/stack_bounds.h"

#include "platform/platform.h"

std::uintptr_t MainStackOuterEnd = 0;
std::uintptr_t MainStackInnerEnd = 0;
std::uint32_t MainStackSelector = 0;

bool FrameOnThreadStack(const Frame* frame) {
  const auto address = reinterpret_cast<std::uintptr_t>(frame);
  if (MainStackOuterEnd == 0) return true;
  // Testing the last byte, not one past it, admits a frame that ends exactly at the outer end.
  const auto last_byte = address + sizeof(Frame) - 1;
  if (address >= MainStackInnerEnd && last_byte < MainStackOuterEnd) return true;
  const platform::MemoryRange reserve = platform::FaultReserveStack();
  return address >= reserve.begin && last_byte < reserve.end;
}
