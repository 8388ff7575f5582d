// Raises one chosen exception so that its unhandled-exception report can be checked whole.
// The scenario is the first argument.
#include <cstdint>
#include <cstring>

#include "base/memory.h"
#include "base/stack_bounds.h"
#include "dialogue/dialogue.h"
#include "runtime/control/call_chain.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"
#include "runtime/exceptions/error_map.h"
#include "runtime/exceptions/exception_layer.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/startup/startup.h"
#include "tests/e2e/programs/divide_by_zero.h"
#include "tests/support/test_heap.h"

namespace {

const char* scenario = "";

bool Is(const char* name) { return std::strcmp(scenario, name) == 0; }

CodeAddress Here() { return reinterpret_cast<CodeAddress>(__builtin_return_address(0)); }

[[noreturn, gnu::noinline]] void RaiseObject(ExceptionObject* object) {
  RaiseAt(object, Here(), CURRENT_FRAME()->caller);
}

// A chain of routines, each with a frame of its own, that fails at its inner end.
void Descend(int depth);
void (*volatile next_level)(int) = Descend;

[[gnu::noinline]] void Descend(int depth) {
  if (depth > 0) {
    next_level(depth - 1);
    asm volatile("");
    return;
  }
  SignalRunError(200);
}

[[gnu::noinline]] void ExhaustMemory() {
  FailAllocationsFrom(1);
  AllocateMemory(64);
}

// A protected region that passes every exception on, as the dialogue's only region does.
void ReleaseNothing(void*) {}

[[gnu::noinline]] void ExhaustMemoryInRegion() {
  ProtectedRegion region(ReleaseNothing, nullptr);
  ExhaustMemory();
  region.Close();
}

void AfterDivision() { next_level(1); }

// A fault inside a protected region leaves through the region's clean-up like any raise.
[[gnu::noinline]] void DivideByZeroInRegion() {
  ProtectedRegion region(ReleaseNothing, nullptr);
  DivideByZero();
  region.Close();
}

// A call through a routine pointer that holds nothing, inside a protected region.
void (*volatile missing_routine)() = nullptr;

[[gnu::noinline]] void CallMissingRoutineInRegion() {
  ProtectedRegion region(ReleaseNothing, nullptr);
  missing_routine();
  asm volatile("");
  region.Close();
}

// Backtrace lines that raise: the first one only, or every one.
int failing_lines = 0;

ShortText FailingBacktraceLine(CodeAddress address) {
  if (failing_lines > 0) {
    --failing_lines;
    SignalRunError(211);
  }
  return DefaultBacktraceLine(address);
}

const ClassRecord kForeignClass = {"TForeignObject", nullptr};

// ---- A raise from a routine whose own frame record is damaged ----

// The frame link of the raising routine: past the stack's outer end, or across it, so that the
// frame it names would end beyond the stack; or its return address wiped out.
enum class Damage { kLinkPastTheOuterEnd, kLinkAcrossTheOuterEnd, kReturnAddressZero };

[[gnu::noinline]] void RaiseWithDamagedFrame(Damage damage) {
  volatile std::uintptr_t* own_frame = static_cast<std::uintptr_t*>(__builtin_frame_address(0));
  switch (damage) {
    case Damage::kLinkPastTheOuterEnd:
      own_frame[0] = MainStackOuterEnd + sizeof(Frame);
      break;
    case Damage::kLinkAcrossTheOuterEnd:
      own_frame[0] = MainStackOuterEnd - sizeof(Frame) / 2;
      break;
    case Damage::kReturnAddressZero:
      own_frame[1] = 0;
      break;
  }
  SignalRunError(200);
}

// ---- Raises from clean-ups, each in the region farther out, with no memory left ----

// More regions than the raise keeps records in reserve for a raise without memory.
constexpr int kNestedRegions = 6;

[[gnu::noinline]] void AllocateInCleanUp(void*) {
  AllocateMemory(16);
  asm volatile("");
}

[[gnu::noinline]] void RaiseInsideRegions(int depth) {
  if (depth == 0) {
    FailAllocationsFrom(1);
    AllocateMemory(16);
    return;
  }
  ProtectedRegion region(AllocateInCleanUp, nullptr);
  RaiseInsideRegions(depth - 1);
  region.Close();
}

[[gnu::noinline]] void Body() {
  StartModules();
  if (Is("deep")) Descend(20);
  if (Is("outermost")) SignalRunError(201);
  if (Is("empty")) RaiseObject(NewExceptionObject<Exception>(ExceptionClass, ""));
  if (Is("linebreak")) {
    RaiseObject(NewExceptionObject<Exception>(EConvertErrorClass, "first\r\nsecond"));
  }
  if (Is("long")) {
    static char message[400];
    std::memset(message, 'm', sizeof message);
    RaiseObject(NewExceptionObject<Exception>(ExceptionClass, std::string_view(message, 400)));
  }
  if (Is("foreign")) RaiseObject(NewExceptionObject<ExceptionObject>(kForeignClass));
  if (Is("no-object")) RaiseObject(nullptr);
  if (Is("oom")) ExhaustMemory();
  if (Is("oom-region")) ExhaustMemoryInRegion();
  if (Is("fault-in-region")) DivideByZeroInRegion();
  if (Is("raise-in-report") || Is("raise-in-every-report")) {
    failing_lines = Is("raise-in-report") ? 1 : 1000;
    BacktraceLine = FailingBacktraceLine;
    SignalRunError(201);
  }
  if (Is("bad-call-in-region")) CallMissingRoutineInRegion();
  if (Is("ask-integer")) AskInteger(ShortText("Age: "));
  if (Is("link-past-the-outer-end")) RaiseWithDamagedFrame(Damage::kLinkPastTheOuterEnd);
  if (Is("link-across-the-outer-end")) RaiseWithDamagedFrame(Damage::kLinkAcrossTheOuterEnd);
  if (Is("return-address-zero")) RaiseWithDamagedFrame(Damage::kReturnAddressZero);
  if (Is("raises-in-clean-ups")) RaiseInsideRegions(kNestedRegions);
  EndProgram();
}

// After the exception layer has stopped, its prebuilt objects are gone.
void RaiseOutOfMemoryAfterStop() {
  if (Is("after-stop")) SignalRunError(203);
}

constexpr Module kModules[] = {
    {StartCoreRuntime, nullptr},
    {nullptr, nullptr},
    {nullptr, RaiseOutOfMemoryAfterStop},
    {nullptr, nullptr},
    {StartExceptionLayer, StopExceptionLayer},
};
constexpr ModuleTable kTable = {kModules, 5};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) scenario = argv[1];
  ProcessEntry(kTable, Body);
}
