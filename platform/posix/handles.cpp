// The Windows handle operations on POSIX descriptors. A handle is a descriptor; a console is a
// terminal. Reads and writes behave like those of a synchronous Windows handle: interrupted
// calls are retried, a non-blocking descriptor is waited on, and a write completes its partial
// transfers, so a short count means the OS really refused the rest.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/stack_reserve.h"
#include "platform/return_by_jump.h"

// Only a sanitized build has a leak check to run; the shipped program has no trace of it.
#if defined(__SANITIZE_ADDRESS__)
#define BIRTHYEAR_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BIRTHYEAR_LEAK_CHECK 1
#endif
#endif
#if defined(BIRTHYEAR_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {
namespace {

int Descriptor(Handle handle) { return static_cast<int>(handle); }

// Waits until a non-blocking descriptor is ready: 0, or the error number of the failed wait.
int WaitUntilReady(int fd, short events) {
  pollfd waiter{fd, events, 0};
  for (;;) {
    if (poll(&waiter, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// A read or write made straight to the kernel: the count, or the error number negated. The C
// library's wrapper would add a call, the saving of registers around it and errno to every
// prompt and every line, and nothing that a synchronous handle needs.
long TransferCall(long number, int fd, const void* bytes, std::size_t count) {
  long result = number;
  asm volatile("syscall" : "+a"(result) : "D"(fd), "S"(bytes), "d"(count) : "rcx", "r11", "memory");
  return result;
}

long ReadCall(int fd, void* bytes, std::int32_t count) {
  return TransferCall(SYS_read, fd, bytes, static_cast<std::size_t>(count));
}

long WriteCall(int fd, const void* bytes, std::int32_t count) {
  return TransferCall(SYS_write, fd, bytes, static_cast<std::size_t>(count));
}

// 0 when a call that failed with `result` is to be made again: it was interrupted, or the
// descriptor was not ready and now is. Otherwise the error number that ends the transfer.
int RetryOrError(int fd, short events, long result) {
  const int error = static_cast<int>(-result);
  if (error == EINTR) return 0;
  if (error == EAGAIN || error == EWOULDBLOCK) return WaitUntilReady(fd, events);
  return error;
}

// The rest of a write whose first call, with the result `n`, did not take every byte.
[[gnu::noinline]] TransferOutcome FinishWrite(int fd, const char* bytes, std::int32_t count,
                                              long n) {
  std::int32_t written = 0;
  for (;;) {
    if (n > 0) {
      written += static_cast<std::int32_t>(n);
      if (written >= count) break;
    } else if (n == 0) {
      break;  // the OS took nothing and said nothing: a short write
    } else if (const int error = RetryOrError(fd, POLLOUT, n); error != 0) {
      if (written > 0) break;  // bytes already taken count as a short write
      return {0, WindowsErrorFromErrno(error, Direction::kWrite)};
    }
    n = WriteCall(fd, bytes + written, count - written);
  }
  return {written, kErrorSuccess};
}

}  // namespace

// Such a write raises SIGPIPE or SIGXFSZ, whose default ends the process; ignored, the write
// fails with EPIPE or EFBIG.
void PrepareTransfers() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

Handle GetStdHandle(StdHandleKind kind) {
  switch (kind) {
    case StdHandleKind::kInput:
      return STDIN_FILENO;
    case StdHandleKind::kOutput:
      return STDOUT_FILENO;
    case StdHandleKind::kError:
      return STDERR_FILENO;
  }
  return kInvalidHandle;
}

// Both transfers return by a jump: their return follows their system call.
RETURNS_BY_JUMP TransferOutcome ReadFile(Handle handle, void* bytes, std::int32_t count) {
  const int fd = Descriptor(handle);
  for (;;) {
    const long n = ReadCall(fd, bytes, count);
    if (n >= 0) return {static_cast<std::int32_t>(n), kErrorSuccess};
    const int error = RetryOrError(fd, POLLIN, n);
    if (error != 0) return {0, WindowsErrorFromErrno(error, Direction::kRead)};
  }
}

RETURNS_BY_JUMP TransferOutcome WriteFile(Handle handle, const void* bytes, std::int32_t count) {
  if (count <= 0) return {0, kErrorSuccess};
  const long n = WriteCall(Descriptor(handle), bytes, count);
  if (n == count) return {count, kErrorSuccess};
  return FinishWrite(Descriptor(handle), static_cast<const char*>(bytes), count, n);
}

void CloseHandle(Handle handle) { close(Descriptor(handle)); }

bool GetConsoleMode(Handle handle) { return isatty(Descriptor(handle)) == 1; }

// A terminal here takes bytes as they are and speaks UTF-8.
constexpr std::uint32_t kCodePageUtf8 = 65001;

std::uint32_t GetConsoleOutputCP() { return kCodePageUtf8; }

[[noreturn]] void ExitProcess(std::uint32_t code) {
  // The run-time has flushed its own streams; nothing of the C library's exit is wanted. Under
  // LeakSanitizer its check, which would run from exit, runs here instead.
#if defined(BIRTHYEAR_LEAK_CHECK)
  __lsan_do_leak_check();
#endif
  _exit(static_cast<int>(code));
}

std::uintptr_t StackReserveSize() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<std::uintptr_t>(limit.rlim_cur);
  }
  return kDefaultStackReserve;
}

}  // namespace platform
