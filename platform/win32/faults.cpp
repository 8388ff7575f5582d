// The fault hook on Windows: the process's unhandled-exception filter hands each fault to the
// run-time's filter and, when that one asks for it, rewrites the faulting thread's context so
// that the thread continues in the run-time's entry as if the faulting instruction had called it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>

#include "platform/cpu.h"
#include "platform/platform.h"

namespace platform {
namespace {

#if !defined(__i386__)
#error "the context rewrite below is the one of 32-bit x86"
#endif

constexpr DWORD kAlignmentCheckFlag = 1u << 18;  // EFLAGS.AC: with it set the entry would fault
constexpr DWORD kTrapFlag = 1u << 8;  // EFLAGS.TF: with it set the entry would be stepped again
constexpr std::size_t kReserveStackSize = 256u << 10;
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

// Where a thread continues after a stack overflow: the guard page is gone and what is left of the
// thread's own stack (under 2 KiB) is too little for the run-time's entry and its report. The
// reserve holds the sixteen exceptions that may be on their way at once, each entered below the
// one before with the dispatcher's frames and the room left for them in between. Above it lies
// the last stack, on which a thread continues once when a routine entered on the reserve
// overflows it in turn; an overflow of the last stack runs down over the spent reserve.
//
// Below the reserve lie two guard pages, each with room below it: the system raises an exception
// at a guard page's first touch and lets it be written from then on, so that the dispatcher has
// stack below the faulting stack pointer for the exception's record, its context and its call of
// this filter (a page that may never be touched would leave it none, and the system would end the
// process without calling any filter). The first page takes the reserve's overflow, the second
// the last stack's, which runs through the first one. At the bottom lies a page that no access
// may touch, so that nothing deeper writes into the variables beside the area.
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kLastStackSize = 64u << 10;
constexpr std::size_t kDispatchRoom = 64u << 10;
struct ReserveArea {
  alignas(kPageSize) std::byte no_access[kPageSize];
  std::byte second_room[kDispatchRoom];
  std::byte second_guard[kPageSize];
  std::byte first_room[kDispatchRoom];
  std::byte first_guard[kPageSize];
  std::byte reserve[kReserveStackSize];
  std::byte last_stack[kLastStackSize];
};
ReserveArea reserve_area;

void GuardReserveStack() {
  DWORD previous = 0;
  ::VirtualProtect(reserve_area.no_access, kPageSize, PAGE_NOACCESS, &previous);
  for (std::byte* guard : {reserve_area.second_guard, reserve_area.first_guard}) {
    ::VirtualProtect(guard, kPageSize, PAGE_READWRITE | PAGE_GUARD, &previous);
  }
}

std::uintptr_t AddressOf(const std::byte* byte) { return reinterpret_cast<std::uintptr_t>(byte); }

DWORD LastStackTop() { return static_cast<DWORD>(AddressOf(std::end(reserve_area.last_stack))); }

// Room left below the filter's own frames when an entry nests on the reserve: the dispatcher
// still calls into the system to continue the thread once the filter has returned.
constexpr std::uintptr_t kDispatcherReach = 4096;

bool Inside(std::uintptr_t begin, std::uintptr_t end, std::uintptr_t address) {
  return address >= begin && address < end;
}

// Where an entry on the reserve starts. An exception while the thread already runs there (a fault
// nested in a routine entered before) has the frames of that routine, of the dispatcher and of
// this filter on the reserve: the new entry goes below them all, not over them at the top.
DWORD ReserveEntryStack() {
  const std::uintptr_t here = CurrentStackPointer();
  const std::uintptr_t bottom = AddressOf(reserve_area.reserve);
  const std::uintptr_t top = AddressOf(std::end(reserve_area.reserve));
  if (!Inside(bottom, top, here)) return static_cast<DWORD>(top);
  return static_cast<DWORD>((here - kDispatcherReach) & ~(kStackAlignment - 1));
}

bool OnGuard(const std::byte* guard, std::uintptr_t address) {
  return Inside(AddressOf(guard), AddressOf(guard) + kPageSize, address);
}

// A first touch of a guard page under the reserve, with the stack pointer between the lower one
// and the top of the last stack: a routine entered on the reserve, or on the last stack, ran it
// out.
bool IsReserveOverflow(const EXCEPTION_RECORD& exception, DWORD esp) {
  if (exception.ExceptionCode != STATUS_GUARD_PAGE_VIOLATION || exception.NumberParameters < 2) {
    return false;
  }
  const std::uintptr_t address = exception.ExceptionInformation[1];
  return (OnGuard(reserve_area.first_guard, address) ||
          OnGuard(reserve_area.second_guard, address)) &&
         esp >= AddressOf(reserve_area.second_guard) && esp <= LastStackTop();
}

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

// The calling thread's information block, through its own address at fs:[0x18].
const NT_TIB& ThreadInformationBlock() {
  const NT_TIB* block = nullptr;
  asm("movl %%fs:0x18, %0" : "=r"(block));
  return *block;
}

// Whether the four bytes of a code address at `slot` lie whole on memory the filter knows: the
// thread's committed stack or the reserve.
bool OnKnownStack(std::uintptr_t slot) {
  const std::uintptr_t last = slot + sizeof(DWORD) - 1;
  if (last < slot) return false;
  const NT_TIB& thread = ThreadInformationBlock();
  const auto stack_limit = reinterpret_cast<std::uintptr_t>(thread.StackLimit);
  const auto stack_base = reinterpret_cast<std::uintptr_t>(thread.StackBase);
  const MemoryRange reserve = FaultReserveStack();
  return (Inside(stack_limit, stack_base, slot) && Inside(stack_limit, stack_base, last)) ||
         (Inside(reserve.begin, reserve.end, slot) && Inside(reserve.begin, reserve.end, last));
}

// The continuation writes the return address just below the faulting stack pointer only where it
// knows the slot is free: on the thread's committed stack or on the reserve, for a fault of an
// instruction of the executable's own code, whose dispatcher keeps its copies further down. An
// exception raised in a system routine (RaiseException, or a fault inside a call into the system)
// has the live frames of that routine and of the dispatcher just below its stack pointer, and a
// stack pointer outside both stacks is not known to be memory at all: the entry then runs on the
// reserve.
bool CanPushBelow(const FaultRecord& fault, DWORD esp) {
  const std::uintptr_t slot = esp - sizeof(DWORD);
  if (slot > esp || !Inside(image_begin, image_end, fault.address)) return false;
  return OnKnownStack(slot);
}

// A call through a bad routine pointer faults on fetching its first instruction: the address
// the access violation names is the instruction's own, and the return address of that call
// stands at the stack pointer. A jump to such an address with the stack pointer where no slot is
// known to be made no call, and the slot is not read: a fault in this filter would end the
// process.
bool IsBadCallTarget(const EXCEPTION_RECORD& exception, const CONTEXT& context) {
  if (exception.ExceptionCode != STATUS_ACCESS_VIOLATION || exception.NumberParameters < 2) {
    return false;
  }
  const auto ip = reinterpret_cast<std::uintptr_t>(exception.ExceptionAddress);
  if (exception.ExceptionInformation[1] != ip || !OnKnownStack(context.Esp)) return false;
  const std::uintptr_t return_address = *reinterpret_cast<const DWORD*>(context.Esp);
  return return_address > image_begin && return_address < image_end;
}

// The return address pushed is the fault address + 1, so that the entry's own return address is
// never the first byte of a routine. The argument and the exact fault address travel in EAX and
// EDX (regparm(2)); EBP stays, so the entry's frame links to the frame of the faulting routine.
// After a call through a bad routine pointer nothing is pushed: fault address + 1 would be a code
// address of no routine, and the call's own return address already stands there.
void ContinueAsCalled(CONTEXT& context, const FaultRecord& fault, const FaultDecision& decision,
                      DWORD stack, bool bad_call) {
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
// would: on the reserve, with the fault address + 1 as its return address and the faulting
// frame pointer, since the entry never returns.
[[noreturn]] void EnterFromFilter(const FaultRecord& fault, const FaultDecision& decision,
                                  DWORD exception_stack) {
  DropDispatcherRegistrations(exception_stack);
  const DWORD stack = ReserveEntryStack();
  const auto return_address = static_cast<DWORD>(fault.address + 1);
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

// Runs on the faulting thread, below the dispatcher's copy of the context; after a stack
// overflow with little stack left, so it formats nothing.
LONG WINAPI UnhandledFaultFilter(EXCEPTION_POINTERS* pointers) {
  const FaultFilter filter = installed_filter;
  if (filter == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT& context = *pointers->ContextRecord;
  const FaultRecord fault = DescribeFault(*pointers->ExceptionRecord, context);
  const FaultDecision decision = filter(fault);
  if (!decision.continue_execution) return EXCEPTION_CONTINUE_SEARCH;
  if ((pointers->ExceptionRecord->ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0) {
    EnterFromFilter(fault, decision, context.Esp);
  }
  const bool overflow = fault.code == STATUS_STACK_OVERFLOW;
  const bool bad_call = !overflow && IsBadCallTarget(*pointers->ExceptionRecord, context);
  const bool on_reserve = !bad_call && (overflow || !CanPushBelow(fault, context.Esp));
  DWORD stack = context.Esp;
  if (fault.reserve_overflow) {
    stack = LastStackTop();
  } else if (on_reserve) {
    stack = ReserveEntryStack();
  }
  ContinueAsCalled(context, fault, decision, stack, bad_call);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

MemoryRange FaultReserveStack() { return {AddressOf(reserve_area.reserve), LastStackTop()}; }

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
