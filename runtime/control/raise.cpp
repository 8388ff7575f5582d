#include "runtime/control/raise.h"

#include <new>

#include "base/memory.h"
#include "base/run_error_numbers.h"
#include "base/stack_bounds.h"
#include "runtime/control/exit_code.h"
#include "runtime/control/raisable_object.h"
#include "runtime/control/run_errors.h"
#include "runtime/control/shutdown.h"

UnhandledExceptionHandler UnhandledExceptionHook = nullptr;

constinit PER_THREAD PerThread<ActiveException*> raise_state::newest_exception = nullptr;

namespace {

using raise_state::newest_exception;
constinit PER_THREAD PerThread<ProtectedRegion*> innermost_region = nullptr;
using GiveBack = void (*)();
constinit PER_THREAD PerThread<GiveBack> pending_fault_release = nullptr;

// The records a raise uses when no memory is left for one of its own, so that raising the
// out-of-memory object never needs the memory whose lack it reports.
constexpr int kReserveRecords = 4;
constinit PER_THREAD PerThread<ActiveException[kReserveRecords]> reserve_records = {};
constinit PER_THREAD PerThread<bool[kReserveRecords]> reserve_in_use = {};

int ReserveIndex(const ActiveException* record) {
  for (int i = 0; i < kReserveRecords; ++i) {
    if (record == &reserve_records[i]) return i;
  }
  return -1;
}

// A record of the memory layer, else a free reserve record, else the newest record itself,
// replaced in place: a raise always finds a record and never asks for memory that is not there.
ActiveException* NewRecord() {
  if (void* memory = TryAllocateMemory(sizeof(ActiveException))) {
    return new (memory) ActiveException{};
  }
  for (int i = 0; i < kReserveRecords; ++i) {
    if (!reserve_in_use[i]) {
      reserve_in_use[i] = true;
      reserve_records[i] = {};
      return &reserve_records[i];
    }
  }
  return newest_exception;
}

void PushRecord(ActiveException* record) {
  if (record == newest_exception) return;  // replaced in place
  record->older = newest_exception;
  newest_exception = record;
}

void PopRecord() {
  ActiveException* record = newest_exception;
  if (record == nullptr) return;
  newest_exception = record->older;
  const int reserve = ReserveIndex(record);
  if (reserve >= 0) {
    reserve_in_use[reserve] = false;
  } else {
    ReleaseMemory(record);
  }
}

std::uintptr_t AddressOf(const Frame* frame) { return reinterpret_cast<std::uintptr_t>(frame); }

// The return addresses of the chain from `frame` outward, innermost first. `previous` is the
// raising routine's own frame: every frame taken must lie farther out than the one before, and
// on a stack the thread runs on, so that a damaged chain is never read outside of it.
void RecordBacktrace(ActiveException& record, const Frame* frame, const Frame* previous) {
  record.backtrace_count = 0;
  while (record.backtrace_count < MaxBacktraceFrames) {
    if (AddressOf(frame) <= AddressOf(previous)) break;
    if (MainStackOuterEnd != 0 && AddressOf(frame) >= MainStackOuterEnd) break;
    if (!FrameOnThreadStack(frame)) break;
    const CodeAddress return_address = frame->return_address;
    if (return_address == 0 || frame->caller == nullptr) break;
    record.backtrace[record.backtrace_count++] = return_address;
    previous = frame;
    frame = frame->caller;
  }
}

// Where a raise resumes in CallEndingRaises; the buffer is the compiler's own five words.
[[noreturn, gnu::noinline]] void ResumeAt(void** resume_point) {
  __builtin_longjmp(resume_point, 1);
}

}  // namespace

// The regions of the calling thread, for the raise below.
class RegionChain {
 public:
  static ProtectedRegion* Innermost() { return innermost_region; }
  static void PassThrough(ProtectedRegion& region) {
    region.Close();
    if (region.resume_point_ != nullptr) ResumeAt(region.resume_point_);
    region.clean_up_(region.owned_);
  }
};

ProtectedRegion::ProtectedRegion(CleanUp clean_up, void* owned)
    : outer_(innermost_region),
      clean_up_(clean_up),
      owned_(owned),
      resume_point_(nullptr),
      open_(true) {
  innermost_region = this;
}

ProtectedRegion::ProtectedRegion(void** resume_point)
    : outer_(innermost_region),
      clean_up_(nullptr),
      owned_(nullptr),
      resume_point_(resume_point),
      open_(true) {
  innermost_region = this;
}

void ProtectedRegion::Close() {
  if (!open_) return;
  open_ = false;
  innermost_region = outer_;
}

[[gnu::noinline]] bool CallEndingRaises(void (*body)(void*), void* argument) {
  void* resume_point[5];
  ProtectedRegion region(resume_point);
  // A raise that reaches the region comes back here, with the region already closed, its frame
  // and this one intact and every frame in between abandoned.
  if (__builtin_setjmp(resume_point) != 0) return false;
  body(argument);
  region.Close();
  return true;
}

void ResetExceptionState() {
  innermost_region = nullptr;
  newest_exception = nullptr;
  pending_fault_release = nullptr;
  // The empty statement keeps the compilers from making the loop a call to memset.
  for (bool& in_use : reserve_in_use) {
    asm("" : : "r"(&in_use));
    in_use = false;
  }
}

void AbandonProtectedRegions() { innermost_region = nullptr; }

bool ProtectedRegionOpen() { return innermost_region != nullptr; }

void MarkNextRaiseFromFault(void (*release)()) { pending_fault_release = release; }

void DiscardActiveException() {
  ActiveException* record = newest_exception;
  if (record == nullptr) return;
  void (*give_back)() = record->give_back_fault_place;
  if (record->object != nullptr) record->object->Release();
  PopRecord();
  if (give_back != nullptr) give_back();
}

[[noreturn, gnu::noinline]] void RaiseAt(ExceptionObject* object, CodeAddress address,
                                         Frame* frame) {
  ActiveException* record = NewRecord();
  record->object = object;
  record->address = address;
  record->give_back_fault_place = pending_fault_release;
  pending_fault_release = nullptr;
  PushRecord(record);
  RecordBacktrace(*record, frame, CURRENT_FRAME());
  ReRaise();
}

[[noreturn, gnu::noinline]] void ReRaise() {
  while (ProtectedRegion* region = RegionChain::Innermost()) RegionChain::PassThrough(*region);
  RunUnhandledPath();
}

[[noreturn]] void RunUnhandledPath() {
  const ActiveException* record = newest_exception;
  // A record without an object comes only from a run-time error raised before the exception
  // layer took errors over; that error is recorded, and its plain report says all there is.
  if (UnhandledExceptionHook != nullptr && record != nullptr && record->object != nullptr) {
    UnhandledExceptionHook(record->object, record->address, record->backtrace_count,
                           record->backtrace);
    EndProgramWithCode(FailureExitCode(true, kUnhandledExitCode));
  }
  if (RunErrorAddress == 0) FatalRunError(kUnhandledExitCode);
  EndProgramWithCode(FailureExitCode(false, kUnhandledExitCode));
}
