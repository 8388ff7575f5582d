// The Windows handle operations on POSIX descriptors. A handle is a descriptor; a console is a
// terminal. Reads and writes behave like those of a synchronous Windows handle: interrupted
// calls are retried, a non-blocking descriptor is waited on, and a write completes its partial
// transfers, so a short count means the OS really refused the rest.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/error_codes.h"
#include "platform/posix/stack_reserve.h"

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

// Waits until a non-blocking descriptor is ready; false (with errno set) when it cannot wait.
bool WaitUntilReady(int fd, short events) {
  pollfd waiter{fd, events, 0};
  for (;;) {
    if (poll(&waiter, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// A write to a pipe whose reader has gone, or past the file size limit, must fail with an error
// code (EPIPE, EFBIG), not end the process. Done once, before main, so that no write can come
// first.
[[gnu::constructor]] void IgnoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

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

TransferOutcome ReadFile(Handle handle, void* bytes, std::int32_t count) {
  const int fd = Descriptor(handle);
  for (;;) {
    const ssize_t n = read(fd, bytes, static_cast<size_t>(count));
    if (n >= 0) return {static_cast<std::int32_t>(n), kErrorSuccess};
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilReady(fd, POLLIN)) continue;
    return {0, WindowsErrorFromErrno(errno, Direction::kRead)};
  }
}

TransferOutcome WriteFile(Handle handle, const void* bytes, std::int32_t count) {
  const int fd = Descriptor(handle);
  const char* next = static_cast<const char*>(bytes);
  std::int32_t written = 0;
  while (written < count) {
    const ssize_t n = write(fd, next + written, static_cast<size_t>(count - written));
    if (n > 0) {
      written += static_cast<std::int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilReady(fd, POLLOUT)) {
      continue;
    }
    if (n == 0) break;  // the OS took nothing and said nothing: a short write
    // Bytes already taken count as a short write; none at all is a failed call.
    if (written > 0) break;
    return {0, WindowsErrorFromErrno(errno, Direction::kWrite)};
  }
  return {written, kErrorSuccess};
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
