// Processor faults on 32-bit Windows on x86: the process's unhandled-exception filter hands each
// exception to the run-time's filter and, when that one asks for it, rewrites the faulting
// thread's context so that the thread continues in the run-time's entry as if the faulting
// instruction had called it. The file's divisions, in order:
//
//   the image          the executable's code, where its own return addresses lie
//   the reserve        the area below which an overflow of the reserve lands on guard pages
//   translation        the exception record into the run-time's fault record
//   continuation       the facts for the decision (platform/fault_continuation.h), the rewrite
//                      of the context by its answer, and the entry from the filter itself
//   installation       the process's filter
//
// Unlike the Linux signals, the exception reaches the filter already in Windows terms, and on
// the faulting stack itself: the filter runs below the dispatcher's copy of the context.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <iterator>

#include "platform/cpu.h"
#include "platform/fault_continuation.h"
#include "platform/platform.h"
#include "platform/win32/image_headers.h"

namespace platform {
namespace {

#if !defined(__i386__)
#error "the context rewrite below is the one of 32-bit x86"
#endif

FaultFilter installed_filter = nullptr;

// ---- The image ----

// The executable's image, where every return address of its own code lies.
std::uintptr_t image_begin = 0;
std::uintptr_t image_end = 0;

void FindImage() {
  image_begin = reinterpret_cast<std::uintptr_t>(executable_image);
  image_end = image_begin + ExecutableHeaders().OptionalHeader.SizeOfImage;
}

// ---- The reserve ----

// The reserve, where a thread continues after a stack overflow: the guard page is gone and what is
// left of the thread's own stack (under 2 KiB) is too little for the run-time's entry and its
// report. It also takes the entry of an exception raised in a system routine, whose live frames
// lie below its stack pointer, and of a noncontinuable one, which the filter enters itself.
//
//   | no access | room | guard page 2 | room | guard page 1 | reserve (kFaultReserveSize) |
//   low                                                       entries start at its top ^ high
//
// Below the reserve lie two guard pages, each with room below it: the system raises an exception
// at a guard page's first touch and lets it be written from then on, so that the dispatcher has
// stack below the faulting stack pointer for the exception's record, its context and its call of
// this filter (a page that may never be touched would leave it none, and the system would end the
// process without calling any filter). An overflow of the reserve touches the first guard page
// that is still armed: the first, or the second when an earlier overflow spent the first and its
// room with it. The filter then arms the other one again, which lies above or below the
// dispatcher's frames of this overflow but never among them, so that every later overflow of
// the reserve finds one. At the bottom lies a page that no access may touch, so that nothing
// deeper writes into the variables beside the area.
//
// The room below a guard page holds what the dispatcher and this filter put on the stack: the
// exception record and the context (about 1 KiB under wine), the dispatcher's frames and the
// filter's, the system calls that continue the thread; 64 KiB leaves that far more room than
// it takes.
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kDispatchRoom = 64u << 10;
struct ReserveArea {
  alignas(kPageSize) std::byte no_access[kPageSize];
  std::byte second_room[kDispatchRoom];
  std::byte second_guard[kPageSize];
  std::byte first_room[kDispatchRoom];
  std::byte first_guard[kPageSize];
  std::byte reserve[kFaultReserveSize];
};
ReserveArea reserve_area;

void ArmGuardPage(std::byte* guard) {
  DWORD previous = 0;
  ::VirtualProtect(guard, kPageSize, PAGE_READWRITE | PAGE_GUARD, &previous);
}

void ProtectReserveArea() {
  DWORD previous = 0;
  ::VirtualProtect(reserve_area.no_access, kPageSize, PAGE_NOACCESS, &previous);
  ArmGuardPage(reserve_area.second_guard);
  ArmGuardPage(reserve_area.first_guard);
}

std::uintptr_t AddressOf(const std::byte* byte) { return reinterpret_cast<std::uintptr_t>(byte); }

bool Inside(std::uintptr_t begin, std::uintptr_t end, std::uintptr_t address) {
  return address >= begin && address < end;
}

bool OnGuard(const std::byte* guard, std::uintptr_t address) {
  return Inside(AddressOf(guard), AddressOf(guard) + kPageSize, address);
}

// A first touch of a guard page under the reserve, with the stack pointer between the lower one
// and the reserve's top: a routine entered on the reserve ran it out.
bool IsReserveOverflow(const EXCEPTION_RECORD& exception, DWORD esp) {
  if (exception.ExceptionCode != STATUS_GUARD_PAGE_VIOLATION || exception.NumberParameters < 2) {
    return false;
  }
  const std::uintptr_t address = exception.ExceptionInformation[1];
  return (OnGuard(reserve_area.first_guard, address) ||
          OnGuard(reserve_area.second_guard, address)) &&
         esp >= AddressOf(reserve_area.second_guard) &&
         esp <= AddressOf(std::end(reserve_area.reserve));
}

// After an overflow of the reserve, the guard page it did not touch is armed again.
void ArmTheOtherGuardPage(const EXCEPTION_RECORD& exception) {
  const bool first = OnGuard(reserve_area.first_guard, exception.ExceptionInformation[1]);
  ArmGuardPage(first ? reserve_area.second_guard : reserve_area.first_guard);
}

// ---- Translation ----

// A selector is 16 bits. The context of an exception raised in software (RaiseException) carries
// other bits in the upper half of its SegSs.
constexpr DWORD kSelectorMask = 0xFFFF;

// An overflow of the reserve counts as the stack overflow it is.
FaultRecord DescribeFault(const EXCEPTION_RECORD& exception, const CONTEXT& context) {
  const bool reserve_overflow = IsReserveOverflow(exception, context.Esp);
  return {reserve_overflow ? STATUS_STACK_OVERFLOW : exception.ExceptionCode,
          reinterpret_cast<CodeAddress>(exception.ExceptionAddress),
          reinterpret_cast<void*>(context.Ebp), context.SegSs & kSelectorMask, reserve_overflow};
}

// ---- Continuation ----

// The calling thread's information block, through its own address at fs:[0x18].
const NT_TIB& ThreadInformationBlock() {
  const NT_TIB* block = nullptr;
  asm("movl %%fs:0x18, %0" : "=r"(block));
  return *block;
}

// The facts of one exception for the continuation's decision. The thread's stack is its
// committed part, every page of which is there. An exception at an address outside the
// executable was raised in a system routine. A call through a bad routine pointer faults on
// fetching its first instruction: the address the access violation names is the instruction's
// own.
FaultFacts GatherFacts(const EXCEPTION_RECORD& exception, const CONTEXT& context,
                       const FaultRecord& fault) {
  const NT_TIB& thread = ThreadInformationBlock();
  const bool access_violation =
      exception.ExceptionCode == STATUS_ACCESS_VIOLATION && exception.NumberParameters >= 2;
  return {{reinterpret_cast<std::uintptr_t>(thread.StackLimit),
           reinterpret_cast<std::uintptr_t>(thread.StackBase)},
          FaultReserveStack(),
          {image_begin, image_end - 1},
          context.Esp,
          context.Ebp,
          CurrentStackPointer(),
          fault.address,
          context.EFlags,
          fault.code == STATUS_STACK_OVERFLOW,
          fault.reserve_overflow,
          access_violation && exception.ExceptionInformation[1] == fault.address,
          !Inside(image_begin, image_end, fault.address),
          (exception.ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0,
          [](std::uintptr_t) { return true; },
          [](std::uintptr_t slot) -> CodeAddress { return *reinterpret_cast<const DWORD*>(slot); }};
}

// The argument and the exact fault address travel in EAX and EDX (regparm(2)); EBP stays, so the
// entry's frame links to the frame of the faulting routine.
void ContinueAsCalled(CONTEXT& context, const Continuation& continuation,
                      const FaultDecision& decision, CodeAddress fault_address) {
  auto stack = static_cast<DWORD>(continuation.stack_pointer);
  if (continuation.push) {
    stack -= sizeof(DWORD);
    *reinterpret_cast<DWORD*>(stack) = static_cast<DWORD>(continuation.return_address);
  }
  context.Esp = stack;
  context.Eax = static_cast<DWORD>(decision.argument);
  context.Edx = static_cast<DWORD>(fault_address);
  context.Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(decision.entry));
  context.EFlags = static_cast<DWORD>(continuation.flags);
}

// While it calls the filter, the system's dispatcher keeps exception registrations of its own in
// the thread's chain, on the stack between the filter's frames and the stack pointer of the
// exception. A continuation returns through the dispatcher, which takes them off; an entry from
// the filter never returns, so it takes them off itself, as a handler that ends an exception
// does. Left in the chain, they would make the next exception count as raised inside this one's
// dispatch, and the system would end the process with that exception's code, calling no filter.
void DropDispatcherRegistrations(DWORD exception_stack) {
  const auto below = CurrentStackPointer();
  const auto* const end =
      reinterpret_cast<const EXCEPTION_REGISTRATION_RECORD*>(~std::uintptr_t{0});
  const EXCEPTION_REGISTRATION_RECORD* record = ThreadInformationBlock().ExceptionList;
  while (record != end &&
         Inside(below, exception_stack, reinterpret_cast<std::uintptr_t>(record))) {
    record = record->Next;
  }
  asm volatile("movl %0, %%fs:0" : : "r"(record) : "memory");
}

// An exception raised as noncontinuable cannot be continued through the context: the system would
// raise another exception instead. The thread goes into the entry from here, as a continuation
// would: where the decision says (on the reserve), with its return address and the faulting frame
// pointer, since the entry never returns.
[[noreturn]] void EnterFromFilter(const FaultRecord& fault, const Continuation& continuation,
                                  const FaultDecision& decision, DWORD exception_stack) {
  DropDispatcherRegistrations(exception_stack);
  const auto stack = static_cast<DWORD>(continuation.stack_pointer);
  const auto return_address = static_cast<DWORD>(continuation.return_address);
  asm volatile(
      "mov %[stack], %%esp\n\t"
      "push %[return_address]\n\t"
      "mov %[frame], %%ebp\n\t"
      "jmp *%[entry]"
      :
      : [stack] "r"(stack), [return_address] "r"(return_address), [frame] "r"(fault.frame),
        [entry] "r"(decision.entry), "a"(decision.argument), "d"(fault.address)
      : "memory");
  __builtin_unreachable();
}

// ---- Installation ----

// Runs on the faulting thread, below the dispatcher's copy of the context; after a stack
// overflow with little stack left, so it formats nothing.
LONG WINAPI UnhandledFaultFilter(EXCEPTION_POINTERS* pointers) {
  const FaultFilter filter = installed_filter;
  if (filter == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
  CONTEXT& context = *pointers->ContextRecord;
  const FaultRecord fault = DescribeFault(exception, context);
  const FaultDecision decision = filter(fault);
  if (!decision.continue_execution) return EXCEPTION_CONTINUE_SEARCH;
  if (fault.reserve_overflow) ArmTheOtherGuardPage(exception);
  const FaultFacts facts = GatherFacts(exception, context, fault);
  const Continuation continuation = DecideContinuation(facts);
  if (facts.entered_by_hook) EnterFromFilter(fault, continuation, decision, context.Esp);
  ContinueAsCalled(context, continuation, decision, fault.address);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

MemoryRange FaultReserveStack() {
  return {AddressOf(reserve_area.reserve), AddressOf(std::end(reserve_area.reserve))};
}

void SetFaultFilter(FaultFilter filter) {
  if (image_begin == 0) {
    FindImage();
    ProtectReserveArea();
  }
  installed_filter = filter;
  // The filter that was installed before (the C run-time's own) is dropped, not chained.
  ::SetUnhandledExceptionFilter(filter != nullptr ? UnhandledFaultFilter : nullptr);
}

}  // namespace platform
