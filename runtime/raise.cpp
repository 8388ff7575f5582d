#include "runtime/raise.h"

#include <new>

#include "runtime/exceptions.h"
#include "runtime/run_errors.h"
#include "runtime/startup.h"
#include "runtime/unhandled_report.h"

namespace {

constinit thread_local ProtectedRegion* innermost_region = nullptr;
constinit thread_local ActiveException* newest_exception = nullptr;

// The record a raise uses when no memory is left for one of its own, so that raising the
// out-of-memory object never needs the memory whose lack it reports.
constinit thread_local ActiveException reserve_record = {};

ActiveException* NewRecord() {
  void* memory = TryAllocateMemory(sizeof(ActiveException));
  if (memory != nullptr) return new (memory) ActiveException{};
  return &reserve_record;
}

void PushRecord(ActiveException* record) {
  // The reserve record may be raised into again while it is the newest; it is then reused in
  // place rather than linked to itself.
  if (record != newest_exception) record->older = newest_exception;
  newest_exception = record;
}

void PopRecord() {
  ActiveException* record = newest_exception;
  if (record == nullptr) return;
  newest_exception = record->older;
  if (record != &reserve_record) ReleaseMemory(record);
}

std::uintptr_t Address(const Frame* frame) { return reinterpret_cast<std::uintptr_t>(frame); }

// The return addresses of the chain from `frame` outward, innermost first. `previous` is the
// raising routine's own frame: every frame taken must lie farther out than the one before.
void RecordBacktrace(ActiveException& record, const Frame* frame, const Frame* previous) {
  record.backtrace_count = 0;
  while (record.backtrace_count < MaxBacktraceFrames) {
    if (Address(frame) <= Address(previous)) break;
    if (MainStackOuterEnd != 0 && Address(frame) >= MainStackOuterEnd) break;
    const CodeAddress return_address = frame->return_address;
    if (return_address == 0 || frame->caller == nullptr) break;
    record.backtrace[record.backtrace_count++] = return_address;
    previous = frame;
    frame = frame->caller;
  }
}

}  // namespace

ProtectedRegion::ProtectedRegion() : outer_(innermost_region), open_(true) {
  innermost_region = this;
}

void ProtectedRegion::Close() {
  if (!open_) return;
  open_ = false;
  innermost_region = outer_;
}

void ResetExceptionState() {
  innermost_region = nullptr;
  newest_exception = nullptr;
}

bool ProtectedRegionOpen() { return innermost_region != nullptr; }

ActiveException* NewestActiveException() { return newest_exception; }

void DiscardActiveException() {
  ActiveException* record = newest_exception;
  if (record == nullptr) return;
  if (record->object != nullptr) record->object->Release();
  PopRecord();
}

[[noreturn, gnu::noinline]] void RaiseAt(ExceptionObject* object, CodeAddress address,
                                         Frame* frame) {
  ActiveException* record = NewRecord();
  record->object = object;
  record->address = address;
  PushRecord(record);
  RecordBacktrace(*record, frame, CURRENT_FRAME());
  if (!ProtectedRegionOpen()) RunUnhandledPath();
  throw RaisedException{};
}

[[noreturn, gnu::noinline]] void ReRaise() {
  if (!ProtectedRegionOpen()) RunUnhandledPath();
  throw RaisedException{};
}

[[noreturn]] void RunUnhandledPath() {
  const ActiveException* record = newest_exception;
  // A record without an object comes only from a run-time error raised before the exception
  // layer took errors over; that error is recorded, and its plain report says all there is.
  if (UnhandledExceptionHook != nullptr && record != nullptr && record->object != nullptr) {
    UnhandledExceptionHook(record->object, record->address, record->backtrace_count,
                           record->backtrace);
    EndProgramWithCode(kUnhandledExitCode);
  }
  if (RunErrorAddress == 0) FatalRunError(kUnhandledExitCode);
  EndProgramWithCode(RunErrorNumber);
}
