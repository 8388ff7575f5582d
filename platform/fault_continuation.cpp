#include "platform/fault_continuation.h"

#include <initializer_list>

namespace platform {
namespace {

constexpr std::uintptr_t kStackAlignment = 16;

bool Inside(const MemoryRange& range, std::uintptr_t address) {
  return address >= range.begin && address < range.end;
}

std::uintptr_t AlignDown(std::uintptr_t address) { return address & ~(kStackAlignment - 1); }

// The lowest of the addresses on the reserve that may still be live: the handler's stack
// pointer, the faulting stack pointer and frame. The top when none lies there.
std::uintptr_t LowestLiveOnReserve(const FaultFacts& facts) {
  std::uintptr_t lowest = facts.reserve.end;
  for (const std::uintptr_t address :
       {facts.handler_stack_pointer, facts.stack_pointer, facts.frame}) {
    if (Inside(facts.reserve, address) && address < lowest) lowest = address;
  }
  return lowest;
}

// Where an entry on the reserve starts: at the top after the reserve's own overflow, whose
// regions the run-time abandons, else below everything live there, with the handler's reach in
// between. On a reserve too full for the reach the entry starts at its bottom and runs at once
// into the reserve's own overflow, which starts again at the top.
std::uintptr_t ReserveEntry(const FaultFacts& facts) {
  const std::uintptr_t lowest = LowestLiveOnReserve(facts);
  if (facts.reserve_overflow || lowest == facts.reserve.end) return AlignDown(facts.reserve.end);
  if (lowest - facts.reserve.begin < kHandlerReach + kStackAlignment) {
    return AlignDown(facts.reserve.begin + kStackAlignment);
  }
  return AlignDown(lowest - kHandlerReach);
}

// Room for the entry's frames below the stack pointer: the slot below it whole on known stack,
// and the stack pointer not above the faulting frame on a known stack. Above it, the entry's
// frames would go over the frames of the chain on the same stack, or, with the frame on the
// reserve and the stack pointer on the thread's stack, the chain would lie nearer the inner end
// than the entry, and no walk outward from the entry would find it.
bool RoomBelow(const FaultFacts& facts) {
  const std::uintptr_t slot = facts.stack_pointer - sizeof(CodeAddress);
  if (slot > facts.stack_pointer) return false;
  const bool frame_known =
      Inside(facts.thread_stack, facts.frame) || Inside(facts.reserve, facts.frame);
  if (frame_known && facts.frame < facts.stack_pointer) return false;
  return SlotOnKnownStack(facts, slot);
}

// A call through a bad routine pointer faults on fetching its first instruction, and the return
// address of that call stands at the stack pointer. A jump there made no call: the slot holds no
// return address of the executable's, or lies where no slot is known to be and is not read.
bool IsBadCall(const FaultFacts& facts) {
  if (!facts.instruction_fetch || !SlotOnKnownStack(facts, facts.stack_pointer)) return false;
  const CodeAddress return_address = facts.read_slot(facts.stack_pointer);
  return return_address > facts.own_code.begin && return_address <= facts.own_code.end;
}

}  // namespace

bool SlotOnKnownStack(const FaultFacts& facts, std::uintptr_t slot) {
  const std::uintptr_t last = slot + sizeof(CodeAddress) - 1;
  if (last < slot) return false;
  if (Inside(facts.reserve, slot) && Inside(facts.reserve, last)) return true;
  return Inside(facts.thread_stack, slot) && Inside(facts.thread_stack, last) &&
         facts.page_present(slot) && facts.page_present(last);
}

Continuation DecideContinuation(const FaultFacts& facts) {
  const std::uint64_t flags = facts.flags & ~(kAlignmentCheckFlag | kTrapFlag);
  const Continuation on_reserve = {ReserveEntry(facts), true, facts.fault_address + 1, flags};
  if (facts.stack_overflow || facts.reserve_overflow || facts.entered_by_hook) return on_reserve;
  if (!RoomBelow(facts)) return on_reserve;
  if (IsBadCall(facts)) return {facts.stack_pointer, false, 0, flags};
  if (facts.system_frames_below) return on_reserve;
  return {facts.stack_pointer, true, facts.fault_address + 1, flags};
}

}  // namespace platform
