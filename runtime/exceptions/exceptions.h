// The Exception tree, with its three field-carrying classes, and the class records of every
// class in it.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "base/texts.h"
#include "runtime/control/raisable_object.h"
#include "runtime/control/raise.h"

class Exception : public ExceptionObject {
 public:
  Exception(const ClassRecord& cls, std::string_view message)
      : ExceptionObject(cls), MessageText(message) {}
  DynamicText MessageText;
};

class EInOutError : public Exception {
 public:
  EInOutError(std::string_view message, std::int32_t number);
  std::int32_t ErrorNumber;
};

// Out of memory and invalid pointer errors: their objects are built in advance and survive
// every raise, so an ordinary release does nothing until Releasable is set.
class EHeapMemoryError : public Exception {
 public:
  EHeapMemoryError(const ClassRecord& cls, std::string_view message)
      : Exception(cls, message), Releasable(false) {}
  void Release() override;
  bool Releasable;
};

// Makes an object on the memory layer: its memory is taken first, so that exhausted memory
// raises the prebuilt out-of-memory object instead and this one is never finished.
template <class T, class... Args>
T* NewExceptionObject(Args&&... args);

// The class records, one per class of the tree.
extern const ClassRecord ExceptionClass;
extern const ClassRecord EExternalClass;
extern const ClassRecord EInterrorClass;
extern const ClassRecord EDivByZeroClass;
extern const ClassRecord ERangeErrorClass;
extern const ClassRecord EIntOverflowClass;
extern const ClassRecord EMathErrorClass;
extern const ClassRecord EInvalidOpClass;
extern const ClassRecord EOverflowClass;
extern const ClassRecord EExternalExceptionClass;
extern const ClassRecord EAccessViolationClass;
extern const ClassRecord EBusErrorClass;
extern const ClassRecord EPrivilegeClass;
extern const ClassRecord EControlCClass;
extern const ClassRecord EInOutErrorClass;
extern const ClassRecord EHeapMemoryErrorClass;
extern const ClassRecord EOutOfMemoryClass;
extern const ClassRecord EInvalidPointerClass;
extern const ClassRecord EInvalidCastClass;
extern const ClassRecord EVariantErrorClass;
extern const ClassRecord EConvertErrorClass;
extern const ClassRecord EAbstractErrorClass;
extern const ClassRecord EAssertionFailedClass;
extern const ClassRecord EIntfCastErrorClass;
extern const ClassRecord ESafecallExceptionClass;
extern const ClassRecord ENoThreadSupportClass;
extern const ClassRecord ENoWideStringSupportClass;

// ---- implementation of the template ----

template <class T, class... Args>
T* NewExceptionObject(Args&&... args) {
  void* memory = AllocateMemory(sizeof(T));
  // A raise out of the constructor (its message may need memory too) gives the block back.
  ProtectedRegion region(ReleaseMemory, memory);
  T* object = new (memory) T(std::forward<Args>(args)...);
  region.Close();
  return object;
}
