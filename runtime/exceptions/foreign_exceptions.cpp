#include "runtime/exceptions/foreign_exceptions.h"

#include <cxxabi.h>
#include <unwind.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

#include "base/frames.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/exceptions/unhandled_report.h"

namespace {

// The stand-in for the thrown C++ object: its class record carries the C++ type's name. It lives
// in static storage, so that reporting it needs no memory, and a release leaves it alone.
class ForeignObject : public ExceptionObject {
 public:
  ForeignObject() : ExceptionObject(record_) {}
  void Name(const char* name) { record_.name = name; }
  void Release() override {}

 private:
  static inline ClassRecord record_ = {"", nullptr};
};

// Made in storage of its own and never destroyed: the program ends by ExitProcess, which runs
// no static destructor, so registering one at start-up (an atexit call) would be a call for
// nothing.
alignas(ForeignObject) std::byte foreign_storage[sizeof(ForeignObject)];
ForeignObject& foreign_object = *new (foreign_storage) ForeignObject();

// The readable name of a C++ type; the mangled one when it cannot be demangled.
const char* TypeName(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  return status == 0 && readable != nullptr ? readable : type.name();
}

// The place of the throw: the return point in the routine that called the C++ run-time's throw
// entry, and that routine's frame.
struct ThrowSite {
  CodeAddress address = 0;
  Frame* frame = nullptr;
  bool next_is_thrower = false;
  bool thrower_seen = false;
  int frames_seen = 0;
};

// No more frames than this lie between the handler and the throw entry.
constexpr int kMaxSupportFrames = 32;

bool IsThrowEntry(const void* function) {
  using Rethrow = void (*)(std::exception_ptr);
  return function == reinterpret_cast<const void*>(&abi::__cxa_throw) ||
         function == reinterpret_cast<const void*>(&abi::__cxa_rethrow) ||
         function == reinterpret_cast<const void*>(static_cast<Rethrow>(&std::rethrow_exception));
}

// The frame record of a routine that keeps one (every routine of the program does) lies just
// below its canonical frame address: the saved caller frame, then the return address.
Frame* FrameRecordBelow(std::uintptr_t canonical_frame_address) {
  return reinterpret_cast<Frame*>(canonical_frame_address - sizeof(Frame));
}

// Called for each frame from the handler outward. The unwinder hands each frame over with the
// canonical frame address of the frame before it (the routine it called), so the thrower's own
// address comes with its caller's call.
_Unwind_Reason_Code NoteThrowSite(_Unwind_Context* context, void* data) {
  auto& site = *static_cast<ThrowSite*>(data);
  if (site.thrower_seen) {
    site.frame = FrameRecordBelow(_Unwind_GetCFA(context));
    return _URC_END_OF_STACK;
  }
  const auto ip = static_cast<CodeAddress>(_Unwind_GetIP(context));
  if (site.next_is_thrower) {
    site.address = ip;
    site.thrower_seen = true;
    return _URC_NO_REASON;
  }
  // The IP is a return address: the call that made the frame lies one byte before it.
  site.next_is_thrower =
      IsThrowEntry(_Unwind_FindEnclosingFunction(reinterpret_cast<void*>(ip - 1)));
  return ++site.frames_seen < kMaxSupportFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

[[noreturn, gnu::noinline]] void RaiseForeignException() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  // Ended for another reason than an exception nothing caught: a fatal error of the run-time.
  if (type == nullptr) FatalRunError(kUnhandledExitCode);
  ThrowSite site;
  _Unwind_Backtrace(NoteThrowSite, &site);
  if (site.frame == nullptr) {
    // A throw entry the walk did not recognise: the report starts here instead.
    const Frame* own = CURRENT_FRAME();
    site.address = ReturnAddressOf(own);
    site.frame = CallerOf(own);
  }
  foreign_object.Name(TypeName(*type));
  RaiseAt(&foreign_object, site.address, site.frame);
}

}  // namespace

void CatchForeignExceptions() { std::set_terminate(RaiseForeignException); }
