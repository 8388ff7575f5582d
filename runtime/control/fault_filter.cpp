#include "runtime/control/fault_filter.h"

#include <atomic>

#include "base/frames.h"
#include "base/run_error_numbers.h"
#include "base/stack_bounds.h"
#include "platform/cpu.h"
#include "platform/exception_codes.h"
#include "runtime/control/exit_code.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"
#include "runtime/control/shutdown.h"

namespace {

using platform::kStatusAccessViolation;
using platform::kStatusArrayBoundsExceeded;
using platform::kStatusControlCExit;
using platform::kStatusFloatDenormalOperand;
using platform::kStatusFloatDivideByZero;
using platform::kStatusFloatInexactResult;
using platform::kStatusFloatInvalidOperation;
using platform::kStatusFloatOverflow;
using platform::kStatusFloatStackCheck;
using platform::kStatusFloatUnderflow;
using platform::kStatusIllegalInstruction;
using platform::kStatusIntegerDivideByZero;
using platform::kStatusIntegerOverflow;
using platform::kStatusPrivilegedInstruction;
using platform::kStatusStackOverflow;

// The two top bits of an exception code give its severity; both set is an error.
constexpr std::uint32_t kSeverityMask = 0xC0000000;
constexpr std::uint32_t kSeverityError = 0xC0000000;

struct FaultRow {
  std::uint32_t code;
  FaultTranslation translation;
};

constexpr bool kReset = true;
constexpr bool kNoReset = false;

constexpr FaultRow kFaultTable[] = {
    {kStatusAccessViolation, {216, kReset}},
    {kStatusIllegalInstruction, {216, kReset}},
    {kStatusArrayBoundsExceeded, {201, kNoReset}},
    {kStatusFloatDenormalOperand, {206, kReset}},
    {kStatusFloatDivideByZero, {200, kReset}},
    {kStatusFloatInexactResult, {207, kReset}},
    {kStatusFloatInvalidOperation, {207, kReset}},
    {kStatusFloatOverflow, {205, kReset}},
    {kStatusFloatStackCheck, {207, kReset}},
    {kStatusFloatUnderflow, {206, kReset}},
    {kStatusIntegerDivideByZero, {200, kReset}},
    {kStatusIntegerOverflow, {215, kNoReset}},
    {kStatusPrivilegedInstruction, {218, kNoReset}},
    {kStatusStackOverflow, {202, kNoReset}},
    {kStatusControlCExit, {217, kReset}},
};

// At most this many faults may be on their way from the filter to the end of the exception they
// raise. A fault's place is taken in the filter and given back only when a region ends its
// exception: an exception that ends the program keeps it. A fault that keeps faulting again
// before its exception has ended (inside the raise, the clean-ups, the report or the flushes of
// shut-down) ends the program when no place is left, instead of looping for ever.
constexpr std::int32_t kMaxWaitingFaults = 16;
std::atomic<std::int32_t> waiting_faults{0};

void GiveBackWaitingPlace() { waiting_faults.fetch_sub(1); }

// The entry's argument: the run-time error number, and one bit above every number that asks for
// the floating-point reset.
constexpr std::uintptr_t kResetFloatingPointFlag = std::uintptr_t{1} << 16;
constexpr std::uintptr_t kRunErrorNumberMask = kResetFloatingPointFlag - 1;

constexpr platform::FaultDecision kContinueSearch = {false, nullptr, 0};

// The faulting thread continues in one of the entries below. The platform keeps the frame
// pointer and makes the entry look called from the place of the fault: for a fault inside a
// routine it pushes the fault address + 1 as the return address, and the routine that faulted is
// then the one whose frame the entry's frame links to; for a call through a bad routine pointer
// it keeps the return address of that call, and the entry's own frame then holds the place of
// the call. The reset comes first: a pending x87 exception would otherwise trap again at the next
// x87 instruction.
[[noreturn, gnu::noinline]] void RunErrorFromFault(std::uintptr_t argument,
                                                   CodeAddress fault_address, Frame* entry) {
  if ((argument & kResetFloatingPointFlag) != 0) platform::ResetFloatingPoint();
  const auto number = static_cast<std::int32_t>(argument & kRunErrorNumberMask);
  Frame* faulting_frame = ReturnAddressOf(entry) == fault_address + 1 ? CallerOf(entry) : entry;
  MarkNextRaiseFromFault(GiveBackWaitingPlace);
  RunErrorAt(number, fault_address, faulting_frame);
}

FAULT_ENTRY_ABI [[noreturn, gnu::noinline]] void EnterRunErrorFromFault(std::uintptr_t argument,
                                                                        CodeAddress fault_address) {
  RunErrorFromFault(argument, fault_address, CURRENT_FRAME());
}

std::uintptr_t EntryArgument(const FaultTranslation& translation) {
  return static_cast<std::uintptr_t>(translation.run_error) |
         (translation.reset_floating_point ? kResetFloatingPointFlag : 0);
}

// Ends the program from the filter when nothing more can run: the faults have taken every waiting
// place (they come back before their exceptions can end, so nothing more can be written or
// flushed). The exit code is the one the program was ending with (runtime/control/exit_code.h):
// the exception layer reports every fault once it takes the run-time errors over. The exit skips
// shut-down, whose flushes are what may keep faulting.
[[noreturn]] void EndFromFilter(std::int32_t fault_run_error) {
  ProcessExitCode = FailureExitCode(RunErrorHook != nullptr, fault_run_error);
  ExitToOs();
}

// Takes one of the waiting places; false when all are taken.
bool TakeWaitingPlace() {
  std::int32_t waiting = waiting_faults.load();
  do {
    if (waiting >= kMaxWaitingFaults) return false;
  } while (!waiting_faults.compare_exchange_weak(waiting, waiting + 1));
  return true;
}

}  // namespace

FaultTranslation TranslateFault(std::uint32_t exception_code) {
  for (const FaultRow& row : kFaultTable) {
    if (row.code == exception_code) return row.translation;
  }
  if ((exception_code & kSeverityMask) == kSeverityError)
    return {kRunErrorOtherErrorSeverity, kReset};
  return {kRunErrorLowerSeverity, kReset};
}

platform::FaultDecision OsFaultFilter(const platform::FaultRecord& record) {
  if (record.stack_selector != MainStackSelector) return kContinueSearch;
  const FaultTranslation translation = TranslateFault(record.code);
  if (!TakeWaitingPlace()) EndFromFilter(translation.run_error);
  // The entry of an overflow of the reserve starts at the reserve's top again, over the frames of
  // everything entered there before (platform/fault_continuation.h): the regions still open have
  // their frames there, and their clean-ups would need the stack that is no longer there. They
  // are closed without running, and the overflow goes straight to its report.
  if (record.reserve_overflow) AbandonProtectedRegions();
  return {true, EnterRunErrorFromFault, EntryArgument(translation)};
}
