// The fault hook on Windows: the process's unhandled-exception filter hands each fault to the
// run-time's filter and, when that one asks for it, rewrites the faulting thread's context so
// that the thread continues in the run-time's entry as if the faulting instruction had called it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

namespace platform {
namespace {

#if !defined(__i386__)
#error "the context rewrite below is the one of 32-bit x86"
#endif

constexpr DWORD kAlignmentCheckFlag = 1u << 18;  // EFLAGS.AC: with it set the entry would fault
constexpr DWORD kTrapFlag = 1u << 8;  // EFLAGS.TF: with it set the entry would be stepped again
constexpr std::size_t kReserveStackSize = 64u << 10;
constexpr std::uintptr_t kStackAlignment = 16;

FaultFilter installed_filter = nullptr;

// The executable's image, where every return address of its own code lies.
std::uintptr_t image_begin = 0;
std::uintptr_t image_end = 0;

void FindImage() {
  const auto* image = reinterpret_cast<const std::byte*>(::GetModuleHandleW(nullptr));
  const auto* dos_header = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt_headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos_header->e_lfanew);
  image_begin = reinterpret_cast<std::uintptr_t>(image);
  image_end = image_begin + nt_headers->OptionalHeader.SizeOfImage;
}

// A call through a bad routine pointer faults on fetching its first instruction: the address
// the access violation names is the instruction's own, and the return address of that call
// stands at the stack pointer.
bool IsBadCallTarget(const EXCEPTION_RECORD& exception, const CONTEXT& context) {
  if (exception.ExceptionCode != STATUS_ACCESS_VIOLATION || exception.NumberParameters < 2) {
    return false;
  }
  const auto ip = reinterpret_cast<std::uintptr_t>(exception.ExceptionAddress);
  if (exception.ExceptionInformation[1] != ip) return false;
  const std::uintptr_t return_address = *reinterpret_cast<const DWORD*>(context.Esp);
  return return_address > image_begin && return_address < image_end;
}

// Where a thread continues after a stack overflow: the guard page is gone and what is left of the
// thread's own stack (under 2 KiB) is too little for the run-time's entry and its report. Below
// the reserve lies a page that no access may touch, so that faults nested deep in the entered
// routine end in a fault of their own instead of writing into the variables beside it.
constexpr std::size_t kPageSize = 4096;
alignas(kPageSize) std::byte reserve_area[kPageSize + kReserveStackSize];
std::byte* const reserve_stack = reserve_area + kPageSize;

void GuardReserveStack() {
  DWORD previous = 0;
  ::VirtualProtect(reserve_area, kPageSize, PAGE_NOACCESS, &previous);
}

DWORD ReserveStackTop() {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(reserve_stack + kReserveStackSize));
}

FaultRecord DescribeFault(const EXCEPTION_RECORD& exception, const CONTEXT& context) {
  return {exception.ExceptionCode, reinterpret_cast<CodeAddress>(exception.ExceptionAddress),
          reinterpret_cast<void*>(context.Ebp), context.SegSs};
}

// The return address pushed is the fault address + 1: the unwinder looks for the call site one
// byte before a return address, and that byte then lies inside the faulting routine, even at its
// first instruction. The argument and the exact fault address travel in EAX and EDX
// (regparm(2)); EBP stays, so the entry's frame links to the frame of the faulting routine.
// The slot just below the faulting stack pointer holds nothing the dispatcher still needs: under
// wine its copies of the record and the context lie some 300 bytes further down. After a call
// through a bad routine pointer nothing is pushed: fault address + 1 would be a code address the
// unwinder knows nothing of, and the call's own return address already stands there.
void ContinueAsCalled(CONTEXT& context, const FaultRecord& fault, const FaultDecision& decision,
                      bool bad_call) {
  DWORD stack = fault.code == STATUS_STACK_OVERFLOW ? ReserveStackTop() : context.Esp;
  if (!bad_call) {
    stack -= sizeof(DWORD);
    *reinterpret_cast<DWORD*>(stack) = static_cast<DWORD>(fault.address + 1);
  }
  context.Esp = stack;
  context.Eax = static_cast<DWORD>(decision.argument);
  context.Edx = static_cast<DWORD>(fault.address);
  context.Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(decision.entry));
  context.EFlags &= ~(kAlignmentCheckFlag | kTrapFlag);
}

// Runs on the faulting thread, below the dispatcher's copy of the context; after a stack
// overflow with little stack left, so it formats nothing.
LONG WINAPI UnhandledFaultFilter(EXCEPTION_POINTERS* pointers) {
  const FaultFilter filter = installed_filter;
  if (filter == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT& context = *pointers->ContextRecord;
  const FaultRecord fault = DescribeFault(*pointers->ExceptionRecord, context);
  const FaultDecision decision = filter(fault);
  if (!decision.continue_execution) return EXCEPTION_CONTINUE_SEARCH;
  const bool bad_call =
      fault.code != STATUS_STACK_OVERFLOW && IsBadCallTarget(*pointers->ExceptionRecord, context);
  ContinueAsCalled(context, fault, decision, bad_call);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

MemoryRange FaultReserveStack() {
  return {reinterpret_cast<std::uintptr_t>(reserve_stack),
          reinterpret_cast<std::uintptr_t>(reserve_stack + kReserveStackSize)};
}

void SetFaultFilter(FaultFilter filter) {
  if (image_begin == 0) {
    FindImage();
    GuardReserveStack();
  }
  installed_filter = filter;
  // The filter that was installed before (the C run-time's own) is dropped, not chained.
  ::SetUnhandledExceptionFilter(filter != nullptr ? UnhandledFaultFilter : nullptr);
}

}  // namespace platform
