/*
 * Defines the class records that give exception objects their class at run time, and the behaviour
 * of the classes with members of their own. Each record holds a name and the address of its
 * parent's record, so a class test such as InheritsFrom can follow the chain up to Exception,
 * whose parent is null. Records are told apart by address, so each class needs exactly one.
 */
#include "runtime/exceptions/exceptions.h"

// clang-format off
const ClassRecord ExceptionClass            = {"Exception", nullptr};
const ClassRecord EExternalClass            = {"EExternal", &ExceptionClass};
const ClassRecord EInterrorClass            = {"EInterror", &EExternalClass};
const ClassRecord EDivByZeroClass           = {"EDivByZero", &EInterrorClass};
const ClassRecord ERangeErrorClass          = {"ERangeError", &EInterrorClass};
const ClassRecord EIntOverflowClass         = {"EIntOverflow", &EInterrorClass};
const ClassRecord EMathErrorClass           = {"EMathError", &EExternalClass};
const ClassRecord EInvalidOpClass           = {"EInvalidOp", &EMathErrorClass};
const ClassRecord EOverflowClass            = {"EOverflow", &EMathErrorClass};
const ClassRecord EExternalExceptionClass   = {"EExternalException", &EExternalClass};
const ClassRecord EAccessViolationClass     = {"EAccessViolation", &EExternalClass};
// A bus error also counts as an access violation: its chain runs through EAccessViolation and
// EExternal to Exception.
const ClassRecord EBusErrorClass            = {"EBusError", &EAccessViolationClass};
const ClassRecord EPrivilegeClass           = {"EPrivilege", &EExternalClass};
const ClassRecord EControlCClass            = {"EControlC", &EExternalClass};
const ClassRecord EInOutErrorClass          = {"EInOutError", &ExceptionClass};
// Common parent of the two classes whose objects are built in advance.
const ClassRecord EHeapMemoryErrorClass     = {"EHeapMemoryError", &ExceptionClass};
const ClassRecord EOutOfMemoryClass         = {"EOutOfMemory", &EHeapMemoryErrorClass};
const ClassRecord EInvalidPointerClass      = {"EInvalidPointer", &EHeapMemoryErrorClass};
const ClassRecord EInvalidCastClass         = {"EInvalidCast", &ExceptionClass};
const ClassRecord EVariantErrorClass        = {"EVariantError", &ExceptionClass};
const ClassRecord EConvertErrorClass        = {"EConvertError", &ExceptionClass};
const ClassRecord EAbstractErrorClass       = {"EAbstractError", &ExceptionClass};
const ClassRecord EAssertionFailedClass     = {"EAssertionFailed", &ExceptionClass};
const ClassRecord EIntfCastErrorClass       = {"EIntfCastError", &ExceptionClass};
const ClassRecord ESafecallExceptionClass   = {"ESafecallException", &ExceptionClass};
const ClassRecord ENoThreadSupportClass     = {"ENoThreadSupport", &ExceptionClass};
const ClassRecord ENoWideStringSupportClass = {"ENoWideStringSupport", &ExceptionClass};
// clang-format on

EInOutError::EInOutError(std::string_view message, std::int32_t number)
    : Exception(EInOutErrorClass, message), ErrorNumber(number) {}

// Until StopExceptionLayer sets Releasable, a release leaves the object intact, so the same one
// can be raised again and again.
void EHeapMemoryError::Release() {
  if (Releasable) Exception::Release();
}
