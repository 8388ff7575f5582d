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
constexpr std::size_t kReserveStackSize = 64u << 10;
constexpr std::uintptr_t kStackAlignment = 16;

FaultFilter installed_filter = nullptr;

// Where a thread continues after a stack overflow: the guard page is gone and what is left of the
// thread's own stack (under 2 KiB) is too little for the run-time's entry and its report.
alignas(kStackAlignment) std::byte reserve_stack[kReserveStackSize];

DWORD ReserveStackTop() {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(reserve_stack + kReserveStackSize));
}

FaultRecord DescribeFault(const EXCEPTION_RECORD& exception, const CONTEXT& context) {
  return {exception.ExceptionCode, reinterpret_cast<CodeAddress>(exception.ExceptionAddress),
          reinterpret_cast<void*>(context.Ebp), context.SegSs};
}

// The return address pushed is the fault address + 1: the unwinder looks for the call site one
// byte before a return address, and that byte then lies inside the faulting instruction, which
// -fnon-call-exceptions covers. The argument and the exact fault address travel in EAX and EDX
// (regparm(2)); EBP stays, so the entry's frame links to the frame of the faulting routine.
// The slot just below the faulting stack pointer holds nothing the dispatcher still needs: under
// wine its copies of the record and the context lie some 300 bytes further down.
void ContinueAsCalled(CONTEXT& context, const FaultRecord& fault, const FaultDecision& decision) {
  DWORD stack = fault.code == STATUS_STACK_OVERFLOW ? ReserveStackTop() : context.Esp;
  stack -= sizeof(DWORD);
  *reinterpret_cast<DWORD*>(stack) = static_cast<DWORD>(fault.address + 1);
  context.Esp = stack;
  context.Eax = static_cast<DWORD>(decision.argument);
  context.Edx = static_cast<DWORD>(fault.address);
  context.Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(decision.entry));
  context.EFlags &= ~kAlignmentCheckFlag;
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
  ContinueAsCalled(context, fault, decision);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void SetFaultFilter(FaultFilter filter) {
  installed_filter = filter;
  // The filter that was installed before (the C run-time's own) is dropped, not chained.
  ::SetUnhandledExceptionFilter(filter != nullptr ? UnhandledFaultFilter : nullptr);
}

}  // namespace platform
