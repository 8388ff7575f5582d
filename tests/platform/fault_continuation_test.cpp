// The continuation decision from a table of stack facts, no fault needed: where the entry starts
// and whether the return address is pushed, for every kind of stack pointer the hooks meet,
// including the rows no test can make a real OS produce (a system routine's live frames under
// wine, the trap flag on Windows).
#include "platform/fault_continuation.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using platform::CodeAddress;
using platform::FaultFacts;
using platform::MemoryRange;

// A thread's stack whose lower half never grew (its pages are not there), a reserve and the
// executable's code, at addresses a 32-bit process has too.
constexpr MemoryRange kThreadStack = {0x70000000, 0x70100000};
constexpr std::uintptr_t kLowestPresentPage = 0x70080000;
constexpr MemoryRange kReserve = {0x50000000, 0x50040000};
constexpr MemoryRange kOwnCode = {0x00400000, 0x00500000};
// Where a hook runs that is on neither stack: the handler's part of the alternate stack.
constexpr std::uintptr_t kElsewhere = 0x60000000;

constexpr CodeAddress kFaultAddress = 0x00401234;
constexpr CodeAddress kNowhere = 0x10;
constexpr CodeAddress kCallReturn = 0x00402000;
constexpr std::uintptr_t kSp = 0x700FF000;
constexpr std::uintptr_t kFrame = 0x700FF100;
constexpr std::uintptr_t kSlot = sizeof(CodeAddress);
constexpr std::uint64_t kFlags = 0x202;  // interrupts enabled, and the bit that is always set

// What the slot at the stack pointer holds in a row, and whether the decision read one it did
// not know to be there.
CodeAddress slot_value = 0;
bool read_unknown_slot = false;
FaultFacts facts_in_use{};

bool PagePresent(std::uintptr_t address) { return address >= kLowestPresentPage; }

CodeAddress ReadSlot(std::uintptr_t slot) {
  if (!platform::SlotOnKnownStack(facts_in_use, slot)) read_unknown_slot = true;
  return slot_value;
}

struct Row {
  const char* name;
  std::uintptr_t sp;
  std::uintptr_t frame;
  std::uintptr_t handler_sp;
  CodeAddress fault_address;
  bool stack_overflow;
  bool reserve_overflow;
  bool instruction_fetch;
  bool system_frames_below;
  bool entered_by_hook;
  CodeAddress at_sp;  // the slot's value, read only for a bad call's check
  // Expected:
  std::uintptr_t entry_sp;
  bool push;
};

FaultFacts FactsOf(const Row& row) {
  return {kThreadStack,
          kReserve,
          kOwnCode,
          row.sp,
          row.frame,
          row.handler_sp,
          row.fault_address,
          kFlags,
          row.stack_overflow,
          row.reserve_overflow,
          row.instruction_fetch,
          row.system_frames_below,
          row.entered_by_hook,
          PagePresent,
          ReadSlot};
}

// The table's yes and no.
constexpr bool kY = true;
constexpr bool kN = false;
constexpr std::uintptr_t kTop = kReserve.end;
constexpr std::uintptr_t kHigh = kThreadStack.end;
constexpr CodeAddress kAt = kFaultAddress;

TEST(FaultContinuationTest, WhereTheEntryStartsAndWhetherItPushes) {
  const Row rows[] = {
      // name                      sp  frame  handler  fault  ovf  res  fetch sys  hook at_sp
      {"a fault in a routine", kSp, kFrame, kElsewhere, kAt, kN, kN, kN, kN, kN, 0, kSp, kY},
      {"stack pointer null", 0, kFrame, kElsewhere, kAt, kN, kN, kN, kN, kN, 0, kTop, kY},
      {"at the stack's high end", kHigh, 0, kElsewhere, kAt, kN, kN, kN, kN, kN, 0, kHigh, kY},
      {"half a slot above the high end", kHigh + kSlot / 2, 0, kElsewhere, kAt, kN, kN, kN, kN, kN,
       0, kTop, kY},
      {"above the faulting frame", kSp, kSp - 0x100, kElsewhere, kAt, kN, kN, kN, kN, kN, 0, kTop,
       kY},
      {"on an unmapped page of the stack", kLowestPresentPage - 0x800, kFrame, kElsewhere, kAt, kN,
       kN, kN, kN, kN, 0, kTop, kY},
      {"on the reserve, nested", 0x50030000, 0x50030100, 0x5002F000, kAt, kN, kN, kN, kN, kN, 0,
       0x50030000, kY},
      // The frames of the entry made on the reserve before, and of its open regions, stay.
      {"stack pointer null, nested on the reserve", 0, 0x50030100, kElsewhere, kAt, kN, kN, kN, kN,
       kN, 0, 0x5002F100, kY},
      // A routine running on the reserve moved its stack pointer to the thread's stack: the
      // entry goes below its frame, where a walk outward finds the chain.
      {"at the stack's high end, the frame on the reserve", kHigh, 0x50030100, kElsewhere, kAt, kN,
       kN, kN, kN, kN, 0, 0x5002F100, kY},
      {"half a slot at the reserve's top", kTop + kSlot / 2, 0, kElsewhere, kAt, kN, kN, kN, kN, kN,
       0, kTop, kY},
      {"a stack overflow", kThreadStack.begin, kFrame, kThreadStack.begin - 0x400, kAt, kY, kN, kN,
       kN, kN, 0, kTop, kY},
      {"an overflow of the reserve", kReserve.begin + 0x10, kReserve.begin + 0x40, kElsewhere, kAt,
       kY, kY, kN, kN, kN, 0, kTop, kY},
      // Windows: RaiseException, or a fault inside a call into the system. Wine's own frames
      // there are not the system's, so no real run shows the rule.
      {"raised in a system routine", kSp, kFrame, kSp - 0x800, 0x7B000000, kN, kN, kN, kY, kN, 0,
       kTop, kY},
      {"raised in a system routine on the reserve", 0x50030000, 0x50030100, 0x5002E800, 0x7B000000,
       kN, kN, kN, kY, kN, 0, 0x5002D800, kY},
      {"noncontinuable, entered by the hook", kSp, kFrame, kSp - 0x800, 0x7B000000, kN, kN, kN, kY,
       kY, 0, kTop, kY},
      {"a reserve too full for the hook's reach", 0x50000200, 0x50000300, 0x50000100, 0x7B000000,
       kN, kN, kN, kY, kN, 0, kReserve.begin + 16, kY},
      {"a bad call", kSp, kFrame, kElsewhere, kNowhere, kN, kN, kY, kN, kN, kCallReturn, kSp, kN},
      {"a bad jump, no return address on top", kSp, kFrame, kElsewhere, kNowhere, kN, kN, kY, kN,
       kN, 0, kSp, kY},
      {"a bad jump at the stack's high end, no slot known", kHigh, 0, kElsewhere, kNowhere, kN, kN,
       kY, kN, kN, kCallReturn, kHigh, kY},
      {"a bad call on the reserve", 0x50030000, 0x50030100, 0x5002F000, kNowhere, kN, kN, kY, kN,
       kN, kCallReturn, 0x50030000, kN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    facts_in_use = FactsOf(row);
    slot_value = row.at_sp;
    read_unknown_slot = false;
    const platform::Continuation continuation = platform::DecideContinuation(facts_in_use);
    EXPECT_EQ(continuation.stack_pointer, row.entry_sp) << std::hex << continuation.stack_pointer;
    EXPECT_EQ(continuation.push, row.push);
    if (row.push) {
      EXPECT_EQ(continuation.return_address, row.fault_address + 1);
    }
    EXPECT_EQ(continuation.stack_pointer % 8, 0u);
    EXPECT_FALSE(read_unknown_slot);
  }
}

// The entry runs with the alignment check and the trap flag clear, whatever the faulting context
// had: a single step that brought the thread to the fault would trap again in the entry (the
// trap flag never reaches the filter under wine), and the entry's first misaligned access would
// fault.
TEST(FaultContinuationTest, TheEntryRunsWithoutAlignmentCheckOrTrapFlag) {
  const Row row = {"", kSp, kFrame, kElsewhere, kAt, kN, kN, kN, kN, kN, 0, kSp, kY};
  for (const std::uintptr_t sp : {kSp, std::uintptr_t{0}}) {
    FaultFacts facts = FactsOf(row);
    facts.stack_pointer = sp;
    facts.flags = kFlags | platform::kAlignmentCheckFlag | platform::kTrapFlag;
    EXPECT_EQ(platform::DecideContinuation(facts).flags, kFlags);
  }
}

}  // namespace
