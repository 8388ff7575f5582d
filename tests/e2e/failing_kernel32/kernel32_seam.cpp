// The kernel32 seam of birthyear_failing_kernel32, a test build of the Windows program: the same
// objects as birthyear.exe, with the import slots of the kernel32 routines that the platform layer
// calls, and of the one routine that the thread library beneath the C++ run-time calls once the
// program runs, defined here in place of the import library's. Every call then passes through a
// routine below, which writes a line of trace and either calls the real routine or fails the call
// the way the environment asks.
//
//   BIRTHYEAR_KERNEL32_TRACE=PATH  each call appends one line to the file PATH:
//                                  "ROUTINE NUMBER RESULT", NUMBER counting that routine's calls
//                                  from 1, RESULT what the routine gave (see Trace below)
//   BIRTHYEAR_KERNEL32_FAIL=LIST   fails calls; LIST is ROUTINE:K:OUTCOME (the K-th call) or
//                                  ROUTINE:K+:OUTCOME (the K-th and every later one), or several
//                                  of them separated by commas
//
// The calls of the routines that a per-thread value or a copy could make on an answer's path are
// only counted: the thread library's TlsAlloc, TlsGetValue, TlsSetValue, GetLastError and
// SetLastError, and the C run-time's memcpy, memmove and memset (the test build links with
// -Wl,--wrap for those); and GetModuleHandleW, which the program's start-up need not make. At
// the exit the trace gets one line for each: "ROUTINE COUNT counted 0".
//
// OUTCOME is one of
//   error=N   the call fails with Windows error N (GetStdHandle then gives INVALID_HANDLE_VALUE,
//             GetConsoleOutputCP 0, CreateSemaphoreA NULL)
//   nothing   ReadFile and WriteFile succeed and move no byte
//   short     WriteFile writes the first half of the bytes and reports that count
//   counted   WriteFile writes every byte and reports one fewer, as a console does that counts
//             characters where it took bytes
//   invalid   GetStdHandle gives INVALID_HANDLE_VALUE and sets no error
//   null      GetStdHandle gives NULL
//   code=N    GetConsoleOutputCP gives N
//
// Why the import slots: the Windows headers declare kernel32's routines as imported from the DLL,
// so the compiled code calls each one through its slot __imp__NAME@ARGS, never by its name, and
// -Wl,--wrap (which redirects names) does not reach those calls; a slot defined in an object of
// the executable is taken before the import library is searched, and only the platform layer
// and the thread library (CreateSemaphoreA, for the lock of the thread-local keys of the C++
// run-time, and the TLS and last-error calls) name these routines. The program's own objects stay
// those of the shipped build.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Routine {
  kReadFile,
  kWriteFile,
  kGetStdHandle,
  kGetConsoleMode,
  kGetConsoleOutputCP,
  kVirtualProtect,
  kSetUnhandledExceptionFilter,
  kExitProcess,
  kCreateSemaphoreA,
  kCount
};

constexpr const char* kRoutineNames[] = {"ReadFile",
                                         "WriteFile",
                                         "GetStdHandle",
                                         "GetConsoleMode",
                                         "GetConsoleOutputCP",
                                         "VirtualProtect",
                                         "SetUnhandledExceptionFilter",
                                         "ExitProcess",
                                         "CreateSemaphoreA"};
static_assert(sizeof kRoutineNames / sizeof kRoutineNames[0] ==
              static_cast<std::size_t>(Routine::kCount));

enum class Outcome { kError, kNothing, kShort, kCounted, kInvalid, kNull, kCode };

struct Failure {
  Routine routine;
  unsigned long first;  // the number of the first call that fails
  bool onward;          // and every call after it
  Outcome outcome;
  DWORD value;  // the error code or the code page
};

constexpr int kMaxFailures = 4;
constexpr std::size_t kSettingLength = 512;

struct Settings {
  HANDLE trace = INVALID_HANDLE_VALUE;
  Failure failures[kMaxFailures] = {};
  int failure_count = 0;
};

// The real routines, found in kernel32 itself: their import slots are the ones defined below.
template <typename Pointer>
Pointer Real(const char* name) {
  return reinterpret_cast<Pointer>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), name)));
}

using ReadFileRoutine = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using WriteFileRoutine = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using GetStdHandleRoutine = HANDLE(WINAPI*)(DWORD);
using GetConsoleModeRoutine = BOOL(WINAPI*)(HANDLE, LPDWORD);
using GetConsoleOutputCPRoutine = UINT(WINAPI*)();
using VirtualProtectRoutine = BOOL(WINAPI*)(LPVOID, SIZE_T, DWORD, PDWORD);
using SetFilterRoutine = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);
using ExitProcessRoutine = void(WINAPI*)(UINT);
using CreateSemaphoreRoutine = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCSTR);

// The real routine, found on the first call with no guard or lock: the thread library calls the
// counted routines below while it sets itself up.
template <typename Pointer>
Pointer RealOnce(Pointer& real, const char* name) {
  if (real == nullptr) real = Real<Pointer>(name);
  return real;
}

using TlsAllocRoutine = DWORD(WINAPI*)();
using TlsGetValueRoutine = LPVOID(WINAPI*)(DWORD);
using TlsSetValueRoutine = BOOL(WINAPI*)(DWORD, LPVOID);
using GetLastErrorRoutine = DWORD(WINAPI*)();
using SetLastErrorRoutine = void(WINAPI*)(DWORD);
using GetModuleHandleWRoutine = HMODULE(WINAPI*)(LPCWSTR);
TlsAllocRoutine real_tls_alloc = nullptr;
TlsGetValueRoutine real_tls_get_value = nullptr;
TlsSetValueRoutine real_tls_set_value = nullptr;
GetLastErrorRoutine real_get_last_error = nullptr;
SetLastErrorRoutine real_set_last_error = nullptr;
GetModuleHandleWRoutine real_get_module_handle_w = nullptr;

WriteFileRoutine RealWriteFile() {
  static const WriteFileRoutine real = Real<WriteFileRoutine>("WriteFile");
  return real;
}

bool ParseRoutine(const char* text, std::size_t length, Routine& routine) {
  for (int index = 0; index < static_cast<int>(Routine::kCount); ++index) {
    if (std::strlen(kRoutineNames[index]) == length &&
        std::strncmp(kRoutineNames[index], text, length) == 0) {
      routine = static_cast<Routine>(index);
      return true;
    }
  }
  return false;
}

bool ParseOutcome(const char* text, Failure& failure) {
  struct Word {
    const char* text;
    Outcome outcome;
  };
  constexpr Word kWords[] = {{"error=", Outcome::kError},    {"nothing", Outcome::kNothing},
                             {"short", Outcome::kShort},     {"counted", Outcome::kCounted},
                             {"invalid", Outcome::kInvalid}, {"null", Outcome::kNull},
                             {"code=", Outcome::kCode}};
  for (const Word& word : kWords) {
    const std::size_t length = std::strlen(word.text);
    if (std::strncmp(text, word.text, length) == 0) {
      failure.outcome = word.outcome;
      failure.value = static_cast<DWORD>(std::strtoul(text + length, nullptr, 10));
      return true;
    }
  }
  return false;
}

// One ROUTINE:K[+]:OUTCOME, up to the next comma.
bool ParseFailure(const char* text, Failure& failure) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr ||
      !ParseRoutine(text, static_cast<std::size_t>(colon - text), failure.routine)) {
    return false;
  }
  char* rest = nullptr;
  failure.first = std::strtoul(colon + 1, &rest, 10);
  failure.onward = *rest == '+';
  if (failure.onward) ++rest;
  return failure.first > 0 && *rest == ':' && ParseOutcome(rest + 1, failure);
}

// A setting that the test got wrong ends the run at once, with a code that no run of the program
// gives and nothing written: the test sees the code.
constexpr UINT kBadSetting = 0xBAD5E771;

[[noreturn]] void RefuseSetting() {
  Real<ExitProcessRoutine>("ExitProcess")(kBadSetting);
  __builtin_unreachable();
}

Settings ReadSettings() {
  Settings settings;
  char text[kSettingLength];
  DWORD length = ::GetEnvironmentVariableA("BIRTHYEAR_KERNEL32_TRACE", text, sizeof text);
  if (length > 0 && length < sizeof text) {
    settings.trace = ::CreateFileA(text, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (settings.trace == INVALID_HANDLE_VALUE) RefuseSetting();
  }
  length = ::GetEnvironmentVariableA("BIRTHYEAR_KERNEL32_FAIL", text, sizeof text);
  if (length == 0) return settings;
  if (length >= sizeof text) RefuseSetting();
  for (const char* item = text; item != nullptr; item = std::strchr(item, ',')) {
    if (*item == ',') ++item;
    if (settings.failure_count == kMaxFailures ||
        !ParseFailure(item, settings.failures[settings.failure_count++])) {
      RefuseSetting();
    }
  }
  return settings;
}

// Read on the first call: the settings come before any routine of the program runs.
const Settings& TheSettings() {
  static const Settings settings = ReadSettings();
  return settings;
}

unsigned long calls[static_cast<int>(Routine::kCount)] = {};

// The C run-time's start-up calls some of the same routines (it installs a filter of its own)
// before it runs the constructors and the program: those calls pass untouched.
bool armed = false;
struct Arming {
  Arming() { armed = true; }
} arming;

// Counts the call; the failure it is to meet, or nullptr. A call of the C run-time's start-up
// gets the number 0 and leaves no trace.
const Failure* Count(Routine routine, unsigned long& number) {
  number = 0;
  if (!armed) return nullptr;
  number = ++calls[static_cast<int>(routine)];
  const Settings& settings = TheSettings();
  for (int index = 0; index < settings.failure_count; ++index) {
    const Failure& failure = settings.failures[index];
    if (failure.routine == routine &&
        (number == failure.first || (failure.onward && number > failure.first))) {
      return &failure;
    }
  }
  return nullptr;
}

// One line of trace: the routine, its call number and what it gave. A failed call gives
// "error N"; a transfer the count it reported, a handle its value, a query its answer.
void Trace(Routine routine, unsigned long number, const char* result, unsigned long value) {
  if (number == 0) return;
  const HANDLE trace = TheSettings().trace;
  if (trace == INVALID_HANDLE_VALUE) return;
  char line[128];
  const int length = std::snprintf(line, sizeof line, "%s %lu %s %lu\n",
                                   kRoutineNames[static_cast<int>(routine)], number, result, value);
  DWORD written = 0;
  if (length > 0) RealWriteFile()(trace, line, static_cast<DWORD>(length), &written, nullptr);
}

BOOL Failed(Routine routine, unsigned long number, DWORD code) {
  Trace(routine, number, "error", code);
  RealOnce(real_set_last_error, "SetLastError")(code);
  return FALSE;
}

BOOL Traced(Routine routine, unsigned long number, BOOL succeeded, unsigned long value) {
  if (!succeeded) return Failed(routine, number, RealOnce(real_get_last_error, "GetLastError")());
  Trace(routine, number, "ok", value);
  return succeeded;
}

BOOL WINAPI Kernel32SeamReadFile(HANDLE handle, LPVOID bytes, DWORD count, LPDWORD read,
                                 LPOVERLAPPED overlapped) {
  unsigned long number = 0;
  const Failure* failure = Count(Routine::kReadFile, number);
  *read = 0;
  if (failure != nullptr && failure->outcome == Outcome::kError) {
    return Failed(Routine::kReadFile, number, failure->value);
  }
  if (failure != nullptr && failure->outcome == Outcome::kNothing) {
    return Traced(Routine::kReadFile, number, TRUE, 0);
  }
  static const ReadFileRoutine real = Real<ReadFileRoutine>("ReadFile");
  const BOOL succeeded = real(handle, bytes, count, read, overlapped);
  return Traced(Routine::kReadFile, number, succeeded, *read);
}

BOOL WINAPI Kernel32SeamWriteFile(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD written,
                                  LPOVERLAPPED overlapped) {
  unsigned long number = 0;
  const Failure* failure = Count(Routine::kWriteFile, number);
  *written = 0;
  DWORD taken = count;
  if (failure != nullptr) {
    switch (failure->outcome) {
      case Outcome::kError:
        return Failed(Routine::kWriteFile, number, failure->value);
      case Outcome::kNothing:
        return Traced(Routine::kWriteFile, number, TRUE, 0);
      case Outcome::kShort:
        taken = count / 2;
        break;
      default:
        break;
    }
  }
  BOOL succeeded = TRUE;
  if (taken > 0) succeeded = RealWriteFile()(handle, bytes, taken, written, overlapped);
  if (succeeded && failure != nullptr && failure->outcome == Outcome::kCounted && *written > 0) {
    --*written;
  }
  return Traced(Routine::kWriteFile, number, succeeded, *written);
}

HANDLE WINAPI Kernel32SeamGetStdHandle(DWORD which) {
  unsigned long number = 0;
  const Failure* failure = Count(Routine::kGetStdHandle, number);
  HANDLE handle = nullptr;
  if (failure == nullptr) {
    static const GetStdHandleRoutine real = Real<GetStdHandleRoutine>("GetStdHandle");
    handle = real(which);
  } else if (failure->outcome == Outcome::kError) {
    Failed(Routine::kGetStdHandle, number, failure->value);
    return INVALID_HANDLE_VALUE;
  } else if (failure->outcome == Outcome::kInvalid) {
    handle = INVALID_HANDLE_VALUE;
  }
  Trace(Routine::kGetStdHandle, number, "ok", reinterpret_cast<std::uintptr_t>(handle));
  return handle;
}

BOOL WINAPI Kernel32SeamGetConsoleMode(HANDLE handle, LPDWORD mode) {
  unsigned long number = 0;
  const Failure* failure = Count(Routine::kGetConsoleMode, number);
  if (failure != nullptr) return Failed(Routine::kGetConsoleMode, number, failure->value);
  static const GetConsoleModeRoutine real = Real<GetConsoleModeRoutine>("GetConsoleMode");
  const BOOL succeeded = real(handle, mode);
  return Traced(Routine::kGetConsoleMode, number, succeeded, *mode);
}

UINT WINAPI Kernel32SeamGetConsoleOutputCP() {
  unsigned long number = 0;
  const Failure* failure = Count(Routine::kGetConsoleOutputCP, number);
  UINT code_page = 0;
  if (failure == nullptr) {
    static const GetConsoleOutputCPRoutine real =
        Real<GetConsoleOutputCPRoutine>("GetConsoleOutputCP");
    code_page = real();
  } else if (failure->outcome == Outcome::kCode) {
    code_page = failure->value;
  } else {
    Failed(Routine::kGetConsoleOutputCP, number, failure->value);
    return 0;
  }
  Trace(Routine::kGetConsoleOutputCP, number, "ok", code_page);
  return code_page;
}

BOOL WINAPI Kernel32SeamVirtualProtect(LPVOID address, SIZE_T size, DWORD protection,
                                       PDWORD previous) {
  unsigned long number = 0;
  const Failure* failure = Count(Routine::kVirtualProtect, number);
  if (failure != nullptr) return Failed(Routine::kVirtualProtect, number, failure->value);
  static const VirtualProtectRoutine real = Real<VirtualProtectRoutine>("VirtualProtect");
  return Traced(Routine::kVirtualProtect, number, real(address, size, protection, previous),
                protection);
}

// Traced only: the filter is the program's own way to meet faults, and the call cannot fail.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
Kernel32SeamSetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  unsigned long number = 0;
  Count(Routine::kSetUnhandledExceptionFilter, number);
  Trace(Routine::kSetUnhandledExceptionFilter, number, "ok", filter != nullptr ? 1 : 0);
  static const SetFilterRoutine real = Real<SetFilterRoutine>("SetUnhandledExceptionFilter");
  return real(filter);
}

void TraceCountedCalls();

// Traced only: the line holds the whole exit code.
void WINAPI Kernel32SeamExitProcess(UINT code) {
  unsigned long number = 0;
  Count(Routine::kExitProcess, number);
  Trace(Routine::kExitProcess, number, "ok", code);
  TraceCountedCalls();
  static const ExitProcessRoutine real = Real<ExitProcessRoutine>("ExitProcess");
  real(code);
}

HANDLE WINAPI Kernel32SeamCreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial,
                                           LONG maximum, LPCSTR name) {
  unsigned long number = 0;
  const Failure* failure = Count(Routine::kCreateSemaphoreA, number);
  if (failure != nullptr) {
    Failed(Routine::kCreateSemaphoreA, number, failure->value);
    return nullptr;
  }
  static const CreateSemaphoreRoutine real = Real<CreateSemaphoreRoutine>("CreateSemaphoreA");
  const HANDLE semaphore = real(attributes, initial, maximum, name);
  Traced(Routine::kCreateSemaphoreA, number, semaphore != nullptr,
         reinterpret_cast<std::uintptr_t>(semaphore));
  return semaphore;
}

// ---- The routines that are only counted ----

enum class Counted {
  kTlsAlloc,
  kTlsGetValue,
  kTlsSetValue,
  kGetLastError,
  kSetLastError,
  kMemcpy,
  kMemmove,
  kMemset,
  kGetModuleHandleW,
  kCount
};
constexpr const char* kCountedNames[] = {"TlsAlloc",     "TlsGetValue",  "TlsSetValue",
                                         "GetLastError", "SetLastError", "memcpy",
                                         "memmove",      "memset",       "GetModuleHandleW"};
static_assert(sizeof kCountedNames / sizeof kCountedNames[0] ==
              static_cast<std::size_t>(Counted::kCount));
unsigned long counted_calls[static_cast<int>(Counted::kCount)] = {};

// No guard, no lock and no call: the thread library reaches these while it sets itself up.
inline void CountCall(Counted routine) {
  if (armed) ++counted_calls[static_cast<int>(routine)];
}

void TraceCountedCalls() {
  for (int index = 0; index < static_cast<int>(Counted::kCount); ++index) {
    const HANDLE trace = TheSettings().trace;
    if (trace == INVALID_HANDLE_VALUE) return;
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%s %lu counted 0\n", kCountedNames[index],
                                     counted_calls[index]);
    DWORD written = 0;
    if (length > 0) RealWriteFile()(trace, line, static_cast<DWORD>(length), &written, nullptr);
  }
}

DWORD WINAPI Kernel32SeamTlsAlloc() {
  CountCall(Counted::kTlsAlloc);
  return RealOnce(real_tls_alloc, "TlsAlloc")();
}

LPVOID WINAPI Kernel32SeamTlsGetValue(DWORD index) {
  CountCall(Counted::kTlsGetValue);
  return RealOnce(real_tls_get_value, "TlsGetValue")(index);
}

BOOL WINAPI Kernel32SeamTlsSetValue(DWORD index, LPVOID value) {
  CountCall(Counted::kTlsSetValue);
  return RealOnce(real_tls_set_value, "TlsSetValue")(index, value);
}

DWORD WINAPI Kernel32SeamGetLastError() {
  CountCall(Counted::kGetLastError);
  return RealOnce(real_get_last_error, "GetLastError")();
}

void WINAPI Kernel32SeamSetLastError(DWORD code) {
  CountCall(Counted::kSetLastError);
  RealOnce(real_set_last_error, "SetLastError")(code);
}

HMODULE WINAPI Kernel32SeamGetModuleHandleW(LPCWSTR name) {
  CountCall(Counted::kGetModuleHandleW);
  return RealOnce(real_get_module_handle_w, "GetModuleHandleW")(name);
}

}  // namespace

extern "C" {
void* RealMemcpy(void* to, const void* from, std::size_t count) asm("___real_memcpy");
void* RealMemmove(void* to, const void* from, std::size_t count) asm("___real_memmove");
void* RealMemset(void* to, int byte, std::size_t count) asm("___real_memset");
void* WrappedMemcpy(void* to, const void* from, std::size_t count) asm("___wrap_memcpy");
void* WrappedMemmove(void* to, const void* from, std::size_t count) asm("___wrap_memmove");
void* WrappedMemset(void* to, int byte, std::size_t count) asm("___wrap_memset");

void* WrappedMemcpy(void* to, const void* from, std::size_t count) {
  CountCall(Counted::kMemcpy);
  return RealMemcpy(to, from, count);
}
void* WrappedMemmove(void* to, const void* from, std::size_t count) {
  CountCall(Counted::kMemmove);
  return RealMemmove(to, from, count);
}
void* WrappedMemset(void* to, int byte, std::size_t count) {
  CountCall(Counted::kMemset);
  return RealMemset(to, byte, count);
}
}

// The import slots, under the names the compiled calls use.
#define KERNEL32_SLOT(name, argument_bytes)                                    \
  extern "C" decltype(&Kernel32Seam##name)                                     \
      const kernel32_slot_##name __asm__("__imp__" #name "@" #argument_bytes); \
  decltype(&Kernel32Seam##name) const kernel32_slot_##name = Kernel32Seam##name

KERNEL32_SLOT(ReadFile, 20);
KERNEL32_SLOT(WriteFile, 20);
KERNEL32_SLOT(GetStdHandle, 4);
KERNEL32_SLOT(GetConsoleMode, 8);
KERNEL32_SLOT(GetConsoleOutputCP, 0);
KERNEL32_SLOT(VirtualProtect, 16);
KERNEL32_SLOT(SetUnhandledExceptionFilter, 4);
KERNEL32_SLOT(ExitProcess, 4);
KERNEL32_SLOT(CreateSemaphoreA, 16);
KERNEL32_SLOT(TlsAlloc, 0);
KERNEL32_SLOT(TlsGetValue, 4);
KERNEL32_SLOT(TlsSetValue, 8);
KERNEL32_SLOT(GetLastError, 0);
KERNEL32_SLOT(SetLastError, 4);
KERNEL32_SLOT(GetModuleHandleW, 4);
