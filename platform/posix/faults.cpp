// Processor faults on Linux with the GNU C library, on x86-64: the signals a fault raises,
// translated into the Windows exception codes of the same meaning, handed to the run-time's
// filter, and continued the way the Windows filter continues them: by rewriting the faulting
// thread's context so that it carries on in the chosen routine as if the faulting instruction
// had called it. The file's divisions, in order:
//
//   the reserve        the stack entries run on, below the alternate stack the handler runs on
//   stack discovery    the main thread's stack, found once at installation
//   translation        signal and signal code into an exception code; a stack overflow told
//                      from other faults; general protection faults told apart by the
//                      faulting instruction (privileged_instructions.cpp)
//   continuation       the facts of the fault for the decision (platform/fault_continuation.h)
//                      and the rewrite of the context by its answer
//   installation       the signal handler, the alternate stack and the filter's slot
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/cpu.h"
#include "platform/exception_codes.h"
#include "platform/fault_continuation.h"
#include "platform/platform.h"
#include "platform/posix/privileged_instructions.h"
#include "platform/posix/stack_reserve.h"

// The bounds of the executable's code, from the linker.
extern "C" const char __executable_start[];
extern "C" const char etext[];

namespace platform {
namespace {

constexpr int kFaultSignals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP};

// The kernel marks a context whose saved stack segment selector is valid; the selector then
// stands in the top 16 bits of the cs/gs/fs word. Older headers do not name the flag.
constexpr unsigned long kContextHasStackSelector = 0x2;
constexpr int kStackSelectorShift = 48;
constexpr std::uint64_t kSelectorMask = 0xFFFF;

std::atomic<FaultFilter> installed_filter{nullptr};

// ---- The reserve ----

// The area the handler and the entries it makes run on:
//
//   | no-access page | reserve (kFaultReserveSize)   | handler's part (kHandlerStackSize) |
//   low                ^ entries start at its top      ^ the kernel's signal frames      high
//
// The reserve is where a routine entered after a stack overflow, or with a stack pointer that
// points at no stack, runs: the overflowed stack has no room left, and the handler's own signal
// frame, which sigreturn still reads, lies in the part above. The page below it takes the
// reserve's own overflow. The area is mapped of its own, apart from the program's variables,
// which LeakSanitizer reads whole; when it cannot be mapped, a static area without the
// no-access page serves.
//
// Only the handler's part is the alternate stack the kernel knows. With the stack pointer on the
// alternate stack, the kernel writes the signal frame below it, and ends the process when the
// frame does not fit above the alternate stack's low end; with the stack pointer anywhere else,
// it writes the frame at the alternate stack's top. A fault on the reserve, however little room
// is left there, so gets its handler at the top of the handler's part, which is free then: the
// handler has returned before any entry runs. Under AddressSanitizer the reserve is part of the
// alternate stack too: the sanitizer knows a stack pointer there as on a stack only when it lies
// on the alternate stack, and cleans up its marks of the frames a call that does not return leaves
// behind only then. There a fault with the stack pointer in the reserve's lowest few KiB, where
// the frame does not fit, still ends the process.
//
// The handler's part holds the kernel's signal frame with the processor's extended state (a few
// KiB with AVX-512) and the handler's frames with the run-time's filter, under the sanitizers
// too, whose frames are larger; 128 KiB leaves that far more room than it takes.
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kHandlerStackSize = 128 * 1024;
constexpr std::size_t kAlternateStackSize = kFaultReserveSize + kHandlerStackSize;
alignas(kPageSize) char fallback_alternate_stack[kAlternateStackSize];
char* reserve_stack = fallback_alternate_stack;

char* MapAlternateStack() {
  void* area = mmap(nullptr, kPageSize + kAlternateStackSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) return fallback_alternate_stack;
  mprotect(area, kPageSize, PROT_NONE);
  return static_cast<char*>(area) + kPageSize;
}

// ---- Stack discovery ----

// The main thread's stack, `end` not included; both 0 when start-up could not find it.
MemoryRange thread_stack = {0, 0};

// Without a stack limit the main thread's stack would grow until memory runs out instead of
// overflowing: it gets the reserve a Windows executable names in its header, which is also the
// size the run-time takes it to have. Returns the limit then in force, 0 when there is none.
rlim_t LimitUnlimitedStack() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY) return limit.rlim_cur;
  limit.rlim_cur = kDefaultStackReserve;
  return setrlimit(RLIMIT_STACK, &limit) == 0 ? limit.rlim_cur : 0;
}

// The high end of the main thread's stack. The kernel stores the executable's file name last on
// a new process's stack, followed only by a null pointer that ends at the stack's high end, on a
// page boundary. 0 when the process was not given the name.
std::uintptr_t MainStackHighEnd(std::uintptr_t page_size) {
  const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (name == nullptr) return 0;
  const std::uintptr_t end =
      reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1 + sizeof(void*);
  return (end + page_size - 1) & ~(page_size - 1);
}

// The calling thread's stack: the kernel lets the main thread's stack grow down from its high
// end by whole pages up to the limit. Found once at installation, from memory the process
// already holds: the process's memory map would have to be opened and read, which start-up need
// not do and a signal handler must not. Empty when the calling thread's stack is not the one
// found, or without a limit or the high end.
MemoryRange FindThreadStack(rlim_t limit) {
  const std::uintptr_t page_size = getauxval(AT_PAGESZ);
  if (limit == 0 || page_size == 0) return {0, 0};
  const std::uintptr_t high_end = MainStackHighEnd(page_size);
  const std::uintptr_t size = static_cast<std::uintptr_t>(limit) & ~(page_size - 1);
  if (high_end == 0 || size >= high_end) return {0, 0};
  const std::uintptr_t low_end = high_end - size;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < low_end || here >= high_end) return {0, 0};
  return {low_end, high_end};
}

bool StackKnown() { return thread_stack.end != 0; }

bool Inside(const MemoryRange& range, std::uintptr_t address) {
  return address >= range.begin && address < range.end;
}

// ---- Translation ----

// A fault up to this far below the stack's low end is the stack running over it: the kernel keeps
// the same distance free below a growing stack (its stack guard gap), so nothing else of the
// process's is mapped there.
constexpr std::uintptr_t kOverflowReachBelowStack = 1u << 20;

// Within this distance below the faulting stack pointer, or above it within a frame's reach, a
// fault is the stack running over: a push or a call writes just below it, a frame's first store
// lands a little above it, and no other access of the program's own comes that near to memory
// that is not there.
constexpr std::uintptr_t kNearStackPointer = 64 * 1024;

bool NearStackPointer(std::uintptr_t address, std::uintptr_t sp) {
  return address + kNearStackPointer >= sp && address < sp + kNearStackPointer;
}

// A stack overflow is a fault just below the stack, whatever stopped its growth: the limit's low
// end, a limit on the address space, or a mapping placed under the stack. Without the stack's
// bounds, a fault near the stack pointer is taken for one.
bool IsStackOverflow(std::uintptr_t address, std::uintptr_t sp) {
  if (!StackKnown()) return NearStackPointer(address, sp);
  const std::uintptr_t reach_low_end = thread_stack.begin > kOverflowReachBelowStack
                                           ? thread_stack.begin - kOverflowReachBelowStack
                                           : 0;
  const MemoryRange below_and_on = {reach_low_end, thread_stack.end};
  if (!Inside(below_and_on, address)) return false;
  return address < thread_stack.begin ||
         (Inside(thread_stack, sp) && NearStackPointer(address, sp));
}

// SIGSEGV without an address (SI_KERNEL) is a general protection fault.
std::uint32_t SegmentationCode(const siginfo_t& info, std::uintptr_t ip, std::uintptr_t sp) {
  if (info.si_code == SI_KERNEL) {
    return IsPrivilegedInstruction(ip) ? kStatusPrivilegedInstruction : kStatusAccessViolation;
  }
  if (IsStackOverflow(reinterpret_cast<std::uintptr_t>(info.si_addr), sp)) {
    return kStatusStackOverflow;
  }
  return kStatusAccessViolation;
}

// Linux gives FPE_INTDIV for x/0 and INT_MIN/-1 alike, as Windows gives one code for both.
// It reports an x87 denormal operand as an underflow and an x87 stack fault as an invalid
// operation: those codes give the same run-time errors as the exact ones.
std::uint32_t ArithmeticCode(int si_code) {
  switch (si_code) {
    case FPE_INTDIV:
      return kStatusIntegerDivideByZero;
    case FPE_INTOVF:
      return kStatusIntegerOverflow;
    case FPE_FLTDIV:
      return kStatusFloatDivideByZero;
    case FPE_FLTOVF:
      return kStatusFloatOverflow;
    case FPE_FLTUND:
      return kStatusFloatUnderflow;
    case FPE_FLTRES:
      return kStatusFloatInexactResult;
    case FPE_FLTSUB:
      return kStatusArrayBoundsExceeded;
    default:
      return kStatusFloatInvalidOperation;
  }
}

// An alignment-check fault (EFLAGS.AC set) is what Windows reports as a misaligned datatype;
// every other bus error is an access to memory that is not there.
std::uint32_t BusCode(int si_code) {
  return si_code == BUS_ADRALN ? kStatusDatatypeMisalignment : kStatusAccessViolation;
}

std::uint32_t IllegalInstructionCode(int si_code) {
  return si_code == ILL_PRVOPC ? kStatusPrivilegedInstruction : kStatusIllegalInstruction;
}

// A single step and a hardware breakpoint stop after the instruction, as on Windows.
bool IsSingleStep(int si_code) { return si_code == TRAP_TRACE || si_code == TRAP_HWBKPT; }

struct Translation {
  std::uint32_t code;
  CodeAddress address;
};

Translation Translate(int signal, const siginfo_t& info, CodeAddress ip, std::uintptr_t sp) {
  switch (signal) {
    case SIGFPE:
      return {ArithmeticCode(info.si_code), ip};
    case SIGSEGV:
      return {SegmentationCode(info, ip, sp), ip};
    case SIGBUS:
      return {BusCode(info.si_code), ip};
    case SIGILL:
      return {IllegalInstructionCode(info.si_code), ip};
    default:
      if (IsSingleStep(info.si_code)) return {kStatusSingleStep, ip};
      // int3 leaves the instruction pointer one past itself; Windows names the int3.
      return {kStatusBreakpoint, ip - 1};
  }
}

std::uint32_t StackSelectorOf(const ucontext_t& context) {
  if ((context.uc_flags & kContextHasStackSelector) == 0) return CurrentStackSelector();
  const auto word = static_cast<std::uint64_t>(context.uc_mcontext.gregs[REG_CSGSFS]);
  return static_cast<std::uint32_t>((word >> kStackSelectorShift) & kSelectorMask);
}

// A signal that another process or the program itself sent is no processor fault.
bool IsSentSignal(const siginfo_t& info) { return info.si_code <= 0; }

void SetDisposition(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  if (handler == nullptr) {
    action.sa_handler = SIG_DFL;
  } else {
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  }
  sigaction(signal, &action, nullptr);
}

// The OS's own handling: the default disposition. A fault repeats by itself when the handler
// returns; a trap, which stopped after its instruction, and a sent signal are raised again.
void LeaveToOs(int signal, const siginfo_t& info) {
  SetDisposition(signal, nullptr);
  if (signal == SIGTRAP || IsSentSignal(info)) raise(signal);
}

// ---- Continuation ----

// A fault on the page under the reserve, with the stack pointer on the reserve or already moved
// onto that page: a routine entered on the reserve ran it out. The static area has no such page.
bool IsReserveOverflow(int signal, const siginfo_t& info, std::uintptr_t sp) {
  if (reserve_stack == fallback_alternate_stack || signal != SIGSEGV || info.si_code == SI_KERNEL) {
    return false;
  }
  const MemoryRange reserve = FaultReserveStack();
  const MemoryRange no_access_page = {reserve.begin - kPageSize, reserve.begin};
  return Inside(no_access_page, reinterpret_cast<std::uintptr_t>(info.si_addr)) &&
         sp >= no_access_page.begin && sp <= reserve.end;
}

bool PagePresent(std::uintptr_t address) {
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(address & ~(kPageSize - 1)), kPageSize, &resident) == 0;
}

__attribute__((no_sanitize("address"))) CodeAddress ReadSlot(std::uintptr_t slot) {
  return *reinterpret_cast<const CodeAddress*>(slot);
}

// The facts of one fault for the continuation's decision. A call through a bad routine pointer
// faults on fetching its first instruction: the fault address is the instruction pointer itself.
FaultFacts GatherFacts(int signal, const siginfo_t& info, const FaultRecord& record,
                       const ucontext_t& context) {
  const greg_t* registers = context.uc_mcontext.gregs;
  const auto ip = static_cast<CodeAddress>(registers[REG_RIP]);
  return {thread_stack,
          FaultReserveStack(),
          {reinterpret_cast<std::uintptr_t>(__executable_start),
           reinterpret_cast<std::uintptr_t>(etext)},
          static_cast<std::uintptr_t>(registers[REG_RSP]),
          static_cast<std::uintptr_t>(registers[REG_RBP]),
          CurrentStackPointer(),
          record.address,
          static_cast<std::uint64_t>(registers[REG_EFL]),
          record.code == kStatusStackOverflow,
          record.reserve_overflow,
          signal == SIGSEGV && reinterpret_cast<CodeAddress>(info.si_addr) == ip,
          false,  // a fault in the C library is a fault in the process's own code
          false,  // every continuation goes through the context
          PagePresent,
          ReadSlot};
}

// Continues the thread in the entry as the decision says: the return address pushed below the
// entry's stack pointer, the entry's arguments in the argument registers, the frame pointer kept
// for the walk of the call chain.
__attribute__((no_sanitize("address"))) void ContinueInEntry(ucontext_t& context,
                                                             const Continuation& continuation,
                                                             const FaultDecision& decision,
                                                             CodeAddress fault_address) {
  greg_t* registers = context.uc_mcontext.gregs;
  std::uintptr_t sp = continuation.stack_pointer;
  if (continuation.push) {
    sp -= sizeof(CodeAddress);
    *reinterpret_cast<CodeAddress*>(sp) = continuation.return_address;
  }
  registers[REG_RSP] = static_cast<greg_t>(sp);
  registers[REG_RDI] = static_cast<greg_t>(decision.argument);
  registers[REG_RSI] = static_cast<greg_t>(fault_address);
  registers[REG_RIP] = reinterpret_cast<greg_t>(decision.entry);
  registers[REG_EFL] = static_cast<greg_t>(continuation.flags);
}

[[gnu::noinline]] void HandleFault(int signal, const siginfo_t& info, ucontext_t& context) {
  const FaultFilter filter = installed_filter.load();
  if (filter == nullptr || IsSentSignal(info)) {
    LeaveToOs(signal, info);
    return;
  }
  const auto ip = static_cast<CodeAddress>(context.uc_mcontext.gregs[REG_RIP]);
  const auto sp = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
  const bool reserve_overflow = IsReserveOverflow(signal, info, sp);
  const Translation translation = Translate(signal, info, ip, sp);
  const FaultRecord record = {reserve_overflow ? kStatusStackOverflow : translation.code,
                              translation.address,
                              reinterpret_cast<void*>(context.uc_mcontext.gregs[REG_RBP]),
                              StackSelectorOf(context), reserve_overflow};
  const FaultDecision decision = filter(record);
  if (!decision.continue_execution) {
    LeaveToOs(signal, info);
    return;
  }
  const Continuation continuation = DecideContinuation(GatherFacts(signal, info, record, context));
  ContinueInEntry(context, continuation, decision, record.address);
}

// ---- Installation ----

// The handler runs with the faulting context's flags; with AC set, its own first misaligned
// access would fault again while the signal is blocked, and the kernel would end the process.
// AC goes off before anything else runs.
void OnFaultSignal(int signal, siginfo_t* info, void* context) {
  asm volatile("pushfq\n\tandl %0, (%%rsp)\n\tpopfq"
               :
               : "i"(~static_cast<std::uint32_t>(kAlignmentCheckFlag))
               : "cc", "memory");
  HandleFault(signal, *info, *static_cast<ucontext_t*>(context));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReserveOnAlternateStack = true;
#elif defined(__has_feature)
constexpr bool kReserveOnAlternateStack = __has_feature(address_sanitizer);
#else
constexpr bool kReserveOnAlternateStack = false;
#endif

void InstallAlternateStack() {
  if (reserve_stack == fallback_alternate_stack) reserve_stack = MapAlternateStack();
  const std::size_t below = kReserveOnAlternateStack ? 0 : kFaultReserveSize;
  stack_t stack = {};
  stack.ss_sp = reserve_stack + below;
  stack.ss_size = kAlternateStackSize - below;
  sigaltstack(&stack, nullptr);
}

}  // namespace

MemoryRange FaultReserveStack() {
  return {reinterpret_cast<std::uintptr_t>(reserve_stack),
          reinterpret_cast<std::uintptr_t>(reserve_stack + kFaultReserveSize)};
}

// Without a filter the handler leaves every fault to the OS, so the removal needs no call: the
// program removes the filter on its way out, where five more calls would only cost time.
void SetFaultFilter(FaultFilter filter) {
  if (filter == nullptr) {
    installed_filter.store(nullptr);
    return;
  }
  thread_stack = FindThreadStack(LimitUnlimitedStack());
  InstallAlternateStack();
  installed_filter.store(filter);
  for (const int signal : kFaultSignals) SetDisposition(signal, OnFaultSignal);
}

}  // namespace platform
