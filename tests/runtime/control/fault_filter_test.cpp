#include "runtime/control/fault_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "base/stack_bounds.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"
#include "runtime/startup/startup.h"

namespace {

struct TableRow {
  std::uint32_t code;
  std::int32_t run_error;
  bool reset_floating_point;
};

TEST(FaultFilterTest, TranslatesEveryExceptionCode) {
  const TableRow rows[] = {
      {0xC0000005, 216, true},   // access violation
      {0xC000001D, 216, true},   // illegal instruction
      {0xC000008C, 201, false},  // array bounds exceeded
      {0xC000008D, 206, true},   // float denormal operand
      {0xC000008E, 200, true},   // float divide by zero
      {0xC000008F, 207, true},   // float inexact result
      {0xC0000090, 207, true},   // float invalid operation
      {0xC0000091, 205, true},   // float overflow
      {0xC0000092, 207, true},   // float stack check
      {0xC0000093, 206, true},   // float underflow
      {0xC0000094, 200, true},   // integer divide by zero
      {0xC0000095, 215, false},  // integer overflow
      {0xC0000096, 218, false},  // privileged instruction
      {0xC00000FD, 202, false},  // stack overflow
      {0xC000013A, 217, true},   // control-C exit
      {0xC0000006, 217, true},   // another error-severity code: in-page error
      {0xE06D7363, 217, true},   // another error-severity code: a C++ exception
      {0x80000003, 255, true},   // warning severity: breakpoint
      {0x80000002, 255, true},   // warning severity: datatype misalignment
      {0x40010005, 255, true},   // information severity
      {0x00000000, 255, true},   // success
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.code);
    const FaultTranslation translation = TranslateFault(row.code);
    EXPECT_EQ(translation.run_error, row.run_error);
    EXPECT_EQ(translation.reset_floating_point, row.reset_floating_point);
  }
}

TEST(FaultFilterTest, LeavesAFaultOnAnotherStackToTheOs) {
  const std::uint32_t selector = MainStackSelector;
  MainStackSelector = 0x2B;
  const platform::FaultRecord record = {0xC0000094, 0x401000, nullptr, 0x23};
  const platform::FaultDecision decision = OsFaultFilter(record);
  MainStackSelector = selector;
  EXPECT_FALSE(decision.continue_execution);
}

#if GTEST_HAS_DEATH_TEST
void TakeNoRunError(std::int32_t, CodeAddress, Frame*) {}

enum class Ending { kPlain, kRecordedError, kExceptionLayer, kBoth };

// The state a program ends from: the plain path, the plain path with a run-time error recorded,
// the exception layer, or the exception layer started after a run-time error of the plain path
// was recorded; faults come from the main stack.
void PrepareEnding(Ending ending) {
  if (ending == Ending::kExceptionLayer || ending == Ending::kBoth) RunErrorHook = TakeNoRunError;
  if (ending == Ending::kRecordedError || ending == Ending::kBoth) {
    RunErrorNumber = 3;
    RunErrorAddress = 0x401000;
  }
  MainStackSelector = 0x2B;
}

constexpr platform::FaultRecord kAccessViolation = {0xC0000005, 0x401000, nullptr, 0x2B};
constexpr platform::FaultRecord kDivisionByZero = {0xC0000094, 0x401000, nullptr, 0x2B};

// Takes the sixteen waiting places with access violations (exiting with 100 + the number
// accepted if one is refused, or ending as the filter ends the program), then offers a division
// by zero, which must end the process: the exception layer's faults with 217, the plain path's
// with the recorded run-time error or else the division's own 200, where an end at an earlier
// fault would give the access violation's 216.
[[noreturn]] void OfferSeventeenFaults(Ending ending) {
  PrepareEnding(ending);
  for (int accepted = 0; accepted < 16; ++accepted) {
    if (!OsFaultFilter(kAccessViolation).continue_execution) std::_Exit(100 + accepted);
  }
  OsFaultFilter(kDivisionByZero);
  std::_Exit(99);
}

// Each accepted fault keeps its place until the exception it raises ends, which never happens
// here. Left to the OS, the seventeenth fault would end the process by its signal.
TEST(FaultFilterTest, TheSeventeenthWaitingFaultEndsTheProgram) {
  EXPECT_EXIT(OfferSeventeenFaults(Ending::kPlain), ::testing::ExitedWithCode(200), "");
  EXPECT_EXIT(OfferSeventeenFaults(Ending::kRecordedError), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(OfferSeventeenFaults(Ending::kExceptionLayer), ::testing::ExitedWithCode(217), "");
  EXPECT_EXIT(OfferSeventeenFaults(Ending::kBoth), ::testing::ExitedWithCode(217), "");
}

void CallTheEntry(void* decision_pointer) {
  const auto& decision = *static_cast<const platform::FaultDecision*>(decision_pointer);
  decision.entry(decision.argument, kAccessViolation.address);
}

// Seventeen rounds of a fault whose exception a region ends: the filter continues it, the entry
// raises its run-time error, the region ends the exception and gives the fault's place back.
// The seventeenth is continued like the first. Exits with 0, or with 100 + the round that was
// refused.
[[noreturn]] void EndSeventeenFaultsInARegion() {
  PrepareEnding(Ending::kPlain);
  for (int round = 0; round < 17; ++round) {
    platform::FaultDecision decision = OsFaultFilter(kAccessViolation);
    if (!decision.continue_execution) std::_Exit(100 + round);
    if (CallEndingRaises(CallTheEntry, &decision)) std::_Exit(99);
    DiscardActiveException();
  }
  std::_Exit(0);
}

TEST(FaultFilterTest, AFaultWhoseExceptionARegionEndsGivesItsPlaceBack) {
  EXPECT_EXIT(EndSeventeenFaultsInARegion(), ::testing::ExitedWithCode(0), "");
}

// An overflow of the reserve continues in the same entry as every fault, at the reserve's top
// again (platform/fault_continuation.h): the regions still open have their frames there, and
// are abandoned before it does. Exits with 0, or with the check that failed.
[[noreturn]] void OverflowTheReserve() {
  PrepareEnding(Ending::kPlain);
  const platform::FaultRecord reserve_overflow = {0xC00000FD, 0x401000, nullptr, 0x2B, true};
  const platform::FaultDecision ordinary = OsFaultFilter(kAccessViolation);
  ProtectedRegion region([](void*) {}, nullptr);
  const platform::FaultDecision overflow = OsFaultFilter(reserve_overflow);
  if (!overflow.continue_execution || overflow.entry != ordinary.entry) std::_Exit(1);
  if (ProtectedRegionOpen()) std::_Exit(2);
  std::_Exit(0);
}

TEST(FaultFilterTest, AnOverflowOfTheReserveAbandonsTheOpenRegions) {
  EXPECT_EXIT(OverflowTheReserve(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
