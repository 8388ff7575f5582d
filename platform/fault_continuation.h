// Where a faulting thread continues: the one decision both platforms' fault hooks make before
// they rewrite the faulting context. Each hook gathers the facts of its OS (the stacks' bounds, the
// registers, what kind of fault it is) and applies the answer; the rules live here, once, and a
// table of rows tests them without a fault.
//
// The model. An entry runs below the faulting stack pointer when the slot just below it is known
// to be writable stack; otherwise it runs on the reserve, a stack of the platform's own. On the
// reserve it starts at the top, or below whatever there is still live: the handler's own frames,
// and the frames of an entry made there before (a fault nested in a routine running on the
// reserve). After an overflow of the reserve itself it starts at the top again, over everything:
// a raise never returns, so nothing on the reserve is needed again but the frames of the
// protected regions opened there, and the run-time's filter abandons every open region before it
// lets such an overflow continue (OsFaultFilter). No other stack is needed.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform {

// The stack the entry starts on after a stack overflow: it must hold the entry, its raise, the
// clean-ups of the regions the raise passes and the report with its call-chain walk, for each
// of the sixteen faults that may wait at once, one below the other. Measured (tests/e2e,
// test_fault_matrix's reserve test): an entry, its raise and its report touch a few KiB; a
// recursion that runs again after an overflow uses all of it, and is the reserve's own
// overflow.
inline constexpr std::uintptr_t kFaultReserveSize = 256u << 10;

// Room left below the handler's own frames when the entry starts under them on the reserve: on
// Windows the dispatcher still calls into the system to continue the thread once the filter has
// returned, and those calls run below the filter's frames.
inline constexpr std::uintptr_t kHandlerReach = 4u << 10;

// The flags the entered routine runs with cleared: with the alignment check set, its first
// misaligned access would be another fault; with the trap flag set, a single step that brought
// the thread here would trap again after the entry's first instruction, and again.
inline constexpr std::uint64_t kAlignmentCheckFlag = std::uint64_t{1} << 18;  // EFLAGS.AC
inline constexpr std::uint64_t kTrapFlag = std::uint64_t{1} << 8;             // EFLAGS.TF

// What a hook knows of one fault.
struct FaultFacts {
  MemoryRange thread_stack;  // the faulting thread's own stack; empty when it is not known
  MemoryRange reserve;       // the reserve (FaultReserveStack)
  MemoryRange own_code;      // the executable's code, where every return address of its calls lies
  std::uintptr_t stack_pointer;          // of the faulting context
  std::uintptr_t frame;                  // the faulting context's frame pointer
  std::uintptr_t handler_stack_pointer;  // where the hook runs as it decides
  CodeAddress fault_address;
  std::uint64_t flags;    // the faulting context's EFLAGS
  bool stack_overflow;    // the thread's stack ran over
  bool reserve_overflow;  // a routine entered on the reserve ran the reserve over
  // An access violation at the instruction pointer itself: a call or a jump to where no code is.
  bool instruction_fetch;
  // The exception was raised inside a system routine, whose live frames (and the dispatcher's)
  // lie just below the stack pointer: on Windows, an exception at an address outside the
  // executable (RaiseException, a fault in a call into the system).
  bool system_frames_below;
  // The hook enters the routine itself instead of through the context (an exception raised as
  // noncontinuable on Windows): its own frames lie below the faulting stack pointer.
  bool entered_by_hook;
  // Whether the page of an address inside thread_stack is there (a stack that could not grow has
  // none below its lowest page).
  bool (*page_present)(std::uintptr_t address);
  // Reads the code address at `slot`; called only for a slot found whole on a known stack.
  CodeAddress (*read_slot)(std::uintptr_t slot);
};

// Where the entry starts: its stack pointer and, when `push`, the return address the hook
// pushes just below it (the fault address + 1, so that the unwinder finds the faulting routine
// even at its first instruction). Without a push the slot at the stack pointer already holds
// the return address of a call through a bad routine pointer. `flags` are the entry's EFLAGS.
struct Continuation {
  std::uintptr_t stack_pointer;
  bool push;
  CodeAddress return_address;
  std::uint64_t flags;
};

Continuation DecideContinuation(const FaultFacts& facts);

// Whether the code address slot at `slot` lies whole on a stack the hook knows: on the reserve,
// or on the thread's stack on pages that are there.
bool SlotOnKnownStack(const FaultFacts& facts, std::uintptr_t slot);

}  // namespace platform
