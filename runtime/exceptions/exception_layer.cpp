/*
 * Switches run-time errors to their exception form and later withdraws the prebuilt objects. With
 * the hook still installed after the stop, a heap error finds a null pointer and takes the plain
 * path.
 */
#include "runtime/exceptions/exception_layer.h"

#include "runtime/control/run_errors.h"
#include "runtime/exceptions/error_map.h"
#include "runtime/exceptions/unhandled_report.h"

namespace {

void ReleasePrebuilt(EHeapMemoryError*& object) {
  EHeapMemoryError* released = object;
  object = nullptr;  // never raised again, even by an error inside its release
  if (released == nullptr) return;
  // Has to be set before the call, because EHeapMemoryError::Release does nothing without it.
  released->Releasable = true;
  released->Release();
}

}  // namespace

void StartExceptionLayer() {
  UnhandledExceptionHook = ReportUnhandledException;
  OutOfMemoryObject = NewExceptionObject<EHeapMemoryError>(EOutOfMemoryClass, "Out of memory");
  OutOfMemoryObject->Releasable = false;
  InvalidPointerObject =
      NewExceptionObject<EHeapMemoryError>(EInvalidPointerClass, "Invalid pointer operation");
  InvalidPointerObject->Releasable = false;
  RunErrorHook = MapRunErrorToException;
}

void StopExceptionLayer() {
  ReleasePrebuilt(OutOfMemoryObject);
  ReleasePrebuilt(InvalidPointerObject);
}
