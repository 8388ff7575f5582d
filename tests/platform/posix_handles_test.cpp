// The Windows-shaped handle operations on real descriptors: pipes, files, a terminal, and the
// failures the OS gives on its own (a reader that has gone, a full device, a size limit, a closed
// descriptor), each carried up through the console layer's transfers where it shows there.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include "base/run_error_numbers.h"
#include "console/standard_streams.h"
#include "console/transfers.h"
#include "platform/platform.h"
#include "platform/posix/error_codes.h"

namespace {

constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorNoData = 232;
constexpr std::int32_t kChunk = kStreamBufferSize;  // what a stream asks for

platform::Handle AsHandle(int fd) { return static_cast<platform::Handle>(fd); }

// Both ends of a pipe, closed at the end of the test unless closed before.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    CloseReadEnd();
    CloseWriteEnd();
  }
  void CloseReadEnd() {
    if (read_end >= 0) close(read_end);
    read_end = -1;
  }
  void CloseWriteEnd() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
};

std::string Read(int fd, std::int32_t count, platform::TransferOutcome* outcome_out = nullptr) {
  std::string bytes(static_cast<std::size_t>(count), '\0');
  const platform::TransferOutcome outcome = platform::ReadFile(AsHandle(fd), bytes.data(), count);
  EXPECT_EQ(outcome.error, platform::kErrorSuccess);
  bytes.resize(static_cast<std::size_t>(outcome.count < 0 ? 0 : outcome.count));
  if (outcome_out != nullptr) *outcome_out = outcome;
  return bytes;
}

platform::TransferOutcome Write(int fd, const std::string& bytes) {
  return platform::WriteFile(AsHandle(fd), bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Reads `count` bytes, or up to the end of input, with plain blocking reads, as a peer process
// would.
std::string Drain(int fd, std::size_t count = SIZE_MAX) {
  std::string all;
  char chunk[4096];
  while (all.size() < count) {
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - all.size()));
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

// Fills a pipe whose write end is non-blocking, so that the next write must wait; returns how
// many bytes went in.
std::size_t FillPipe(int write_end) {
  const std::string block(4096, 'f');
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = write(write_end, block.data(), block.size());
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

void SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Waits until the thread `tid` of this process sits blocked in one of the system calls, as
// /proc shows it; false if it ends or does not get there within a generous number of looks.
bool WaitUntilInSyscall(pid_t tid, std::initializer_list<long> calls) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  constexpr int kLooks = 30000;
  constexpr useconds_t kPause = 1000;
  for (int look = 0; look < kLooks; ++look) {
    std::ifstream file(path);
    if (!file) return false;  // the thread has ended
    std::string first;
    if (file >> first && first != "running") {
      char* end = nullptr;
      const long number = std::strtol(first.c_str(), &end, 10);
      if (*end == '\0') {
        for (const long call : calls) {
          if (number == call) return true;
        }
      }
    }
    usleep(kPause);
  }
  return false;
}

// A signal handler installed without SA_RESTART, so that a blocked read or write returns EINTR.
std::atomic<int> interruptions{0};
void CountInterruption(int) { ++interruptions; }

// A thread that makes a call the test watches: started on `body`, with its kernel id known once
// it runs, so that the test can wait for it to block in the call or interrupt it there.
class WatchedThread {
 public:
  explicit WatchedThread(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          tid_ = gettid();
          body();
        }) {
    while (tid_ == 0) std::this_thread::yield();
  }
  pid_t Tid() const { return tid_; }
  pthread_t Handle() { return thread_.native_handle(); }
  void Join() { thread_.join(); }

 private:
  std::atomic<pid_t> tid_{0};  // declared first: 0 before thread_ starts
  std::thread thread_;
};

class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = CountInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, &previous_);
    interruptions = 0;
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

  // Once `thread` sits blocked in one of `calls`, interrupts it and waits until the signal has
  // arrived.
  void InterruptIn(WatchedThread& thread, std::initializer_list<long> calls) {
    const bool blocked = WaitUntilInSyscall(thread.Tid(), calls);
    EXPECT_TRUE(blocked);
    if (!blocked) return;
    pthread_kill(thread.Handle(), SIGUSR1);
    while (interruptions == 0) std::this_thread::yield();
  }

 private:
  struct sigaction previous_ {};
};

// A temporary file, removed at the end of the test.
struct TempFile {
  std::string path = ::testing::TempDir() + "posix_handles_XXXXXX";
  int fd = mkstemp(path.data());
  ~TempFile() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
};

TEST(PosixHandlesTest, StandardHandlesAreTheDescriptorsZeroToTwo) {
  EXPECT_EQ(platform::GetStdHandle(platform::StdHandleKind::kInput), 0u);
  EXPECT_EQ(platform::GetStdHandle(platform::StdHandleKind::kOutput), 1u);
  EXPECT_EQ(platform::GetStdHandle(platform::StdHandleKind::kError), 2u);
}

TEST(PosixHandlesTest, PipeRoundTrip) {
  Pipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  const platform::TransferOutcome written = Write(pipe.write_end, "hello\r\n");
  EXPECT_EQ(written.count, 7);
  EXPECT_EQ(written.error, platform::kErrorSuccess);
  EXPECT_EQ(Read(pipe.read_end, 3), "hel");          // a read takes no more than asked for
  EXPECT_EQ(Read(pipe.read_end, kChunk), "lo\r\n");  // and what is there, without waiting
  pipe.CloseWriteEnd();
  platform::TransferOutcome end{};
  EXPECT_EQ(Read(pipe.read_end, kChunk, &end), "");
  EXPECT_EQ(end.count, 0);  // the writer has gone: the end of input, no error
}

TEST(PosixHandlesTest, FileRoundTrip) {
  TempFile file;
  ASSERT_GE(file.fd, 0);
  const std::string text(1000, 'z');
  EXPECT_EQ(Write(file.fd, text).count, 1000);
  ASSERT_EQ(lseek(file.fd, 0, SEEK_SET), 0);
  EXPECT_EQ(Read(file.fd, kChunk), text.substr(0, kChunk));
  ASSERT_EQ(lseek(file.fd, 0, SEEK_END), 1000);
  EXPECT_EQ(Read(file.fd, kChunk), "");
}

TEST(PosixHandlesTest, LargeWriteToAPipeIsCompleted) {
  Pipe pipe;
  std::string text;
  for (int i = 0; i < 300000; ++i) text += static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] { received = Drain(pipe.read_end); });
  const platform::TransferOutcome written = Write(pipe.write_end, text);
  pipe.CloseWriteEnd();
  reader.join();
  EXPECT_EQ(written.count, 300000);
  EXPECT_EQ(written.error, platform::kErrorSuccess);
  EXPECT_EQ(received, text);
}

TEST(PosixHandlesTest, WriteToAPipeWithoutReaderFailsWithNoData) {
  platform::PrepareTransfers();  // as the program's start-up does: no SIGPIPE
  Pipe pipe;
  pipe.CloseReadEnd();
  const platform::TransferOutcome written = Write(pipe.write_end, "lost");
  EXPECT_EQ(written.count, 0);
  EXPECT_EQ(written.error, kErrorNoData);

  IoResult = 0;
  EXPECT_EQ(OsWrite(AsHandle(pipe.write_end), "lost", 4), 0);
  EXPECT_EQ(IoResult, kErrorNoData);
  EXPECT_EQ(LastOsError, 0);

  TextStream stream;
  OpenStandardStream(stream, ModeOutput, AsHandle(pipe.write_end));
  std::memcpy(stream.Buffer, "lost", 4);
  stream.BufferPos = 4;
  IoResult = 0;
  WriteTransfer(stream);
  EXPECT_EQ(IoResult, kIoDiskFull);
  EXPECT_EQ(stream.BufferPos, 0);
  IoResult = 0;
}

TEST(PosixHandlesTest, WriteToAFullDeviceIsDiskFull) {
  const int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(Write(fd, "x").error, kErrorDiskFull);
  IoResult = 0;
  OsWrite(AsHandle(fd), "x", 1);
  EXPECT_EQ(IoResult, kIoDiskFull);
  IoResult = 0;
  close(fd);
}

TEST(PosixHandlesTest, WritePastAFileSizeLimitIsShortThenDiskFull) {
  platform::PrepareTransfers();  // as the program's start-up does: no SIGXFSZ
  constexpr rlim_t kLimit = 100;
  TempFile file;
  ASSERT_GE(file.fd, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  // The OS takes the first 100 bytes and refuses the rest: a real short write.
  const platform::TransferOutcome first = Write(file.fd, std::string(150, 'a'));
  const platform::TransferOutcome second = Write(file.fd, "b");
  TextStream stream;
  OpenStandardStream(stream, ModeOutput, AsHandle(file.fd));
  std::memset(stream.Buffer, 'c', 10);
  stream.BufferPos = 10;
  IoResult = 0;
  WriteTransfer(stream);
  const std::uint16_t io_result = IoResult;
  IoResult = 0;

  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(first.count, 100);
  EXPECT_EQ(first.error, platform::kErrorSuccess);
  EXPECT_EQ(second.count, 0);
  EXPECT_EQ(second.error, kErrorDiskFull);
  EXPECT_EQ(io_result, kIoDiskFull);
  EXPECT_EQ(stream.BufferPos, 0);
}

TEST(PosixHandlesTest, WritingNothingSucceedsEvenOnAFullDevice) {
  // The OS would fail even an empty write there: no call is made for one.
  const int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  const platform::TransferOutcome outcome = Write(fd, "");
  EXPECT_EQ(outcome.count, 0);
  EXPECT_EQ(outcome.error, platform::kErrorSuccess);
  IoResult = 0;
  EXPECT_EQ(OsWrite(AsHandle(fd), "", 0), 0);
  EXPECT_EQ(IoResult, 0);
  close(fd);
}

TEST(PosixHandlesTest, ClosedDescriptorIsAnInvalidHandle) {
  Pipe pipe;
  const int read_end = pipe.read_end;
  const int write_end = pipe.write_end;
  platform::CloseHandle(AsHandle(read_end));
  platform::CloseHandle(AsHandle(write_end));
  pipe.read_end = pipe.write_end = -1;
  EXPECT_EQ(fcntl(read_end, F_GETFD), -1);
  char byte;
  EXPECT_EQ(platform::ReadFile(AsHandle(read_end), &byte, 1).error, kErrorInvalidHandle);
  EXPECT_EQ(Write(write_end, "x").error, kErrorInvalidHandle);

  IoResult = 0;
  TextStream stream;
  OpenStandardStream(stream, ModeInput, AsHandle(read_end));
  ReadTransfer(stream);
  EXPECT_EQ(stream.BufferEnd, 0);
  EXPECT_EQ(IoResult, kErrorInvalidHandle);
  EXPECT_EQ(LastOsError, 0);
  IoResult = 0;
}

TEST(PosixHandlesTest, ReadingADirectoryIsAccessDenied) {
  const int fd = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  char byte;
  EXPECT_EQ(platform::ReadFile(AsHandle(fd), &byte, 1).error, kErrorAccessDenied);
  close(fd);
}

TEST(PosixHandlesTest, OnlyATerminalIsAConsole) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  EXPECT_TRUE(platform::GetConsoleMode(AsHandle(terminal)));
  Pipe pipe;
  TempFile file;
  EXPECT_FALSE(platform::GetConsoleMode(AsHandle(pipe.write_end)));
  EXPECT_FALSE(platform::GetConsoleMode(AsHandle(file.fd)));
  EXPECT_EQ(platform::GetConsoleOutputCP(), 65001u);
  close(terminal);
  close(master);
}

// Ends a test whose writer waits on a full pipe: taking the filling out makes room for the whole
// text; then the rest is read to the end, so that a writer that gave up ends the test instead of
// leaving it waiting. The writer must have written all of `text` in one successful call.
void ExpectTheWholeTextWritten(Pipe& pipe, std::size_t filled, WatchedThread& writer,
                               const std::string& text, const platform::TransferOutcome& outcome) {
  EXPECT_EQ(Drain(pipe.read_end, filled).size(), filled);
  writer.Join();
  pipe.CloseWriteEnd();
  EXPECT_EQ(Drain(pipe.read_end), text);
  EXPECT_EQ(outcome.count, static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(outcome.error, platform::kErrorSuccess);
}

TEST(PosixHandlesTest, InterruptedReadIsRetried) {
  Pipe pipe;
  InterruptingSignal signal_without_restart;
  std::string received;
  platform::TransferOutcome outcome{};
  WatchedThread reader([&] { received = Read(pipe.read_end, kChunk, &outcome); });
  signal_without_restart.InterruptIn(reader, {SYS_read});
  EXPECT_EQ(write(pipe.write_end, "after", 5), 5);
  reader.Join();
  EXPECT_EQ(received, "after");
  EXPECT_EQ(outcome.error, platform::kErrorSuccess);
}

TEST(PosixHandlesTest, InterruptedWriteIsRetried) {
  Pipe pipe;
  SetNonBlocking(pipe.write_end, true);
  const std::size_t filled = FillPipe(pipe.write_end);
  SetNonBlocking(pipe.write_end, false);
  InterruptingSignal signal_without_restart;
  const std::string text(5000, 'w');
  platform::TransferOutcome outcome{};
  WatchedThread writer([&] { outcome = Write(pipe.write_end, text); });
  signal_without_restart.InterruptIn(writer, {SYS_write});
  ExpectTheWholeTextWritten(pipe, filled, writer, text, outcome);
}

TEST(PosixHandlesTest, NonBlockingReadWaitsForData) {
  Pipe pipe;
  SetNonBlocking(pipe.read_end, true);
  std::string received;
  WatchedThread reader([&] { received = Read(pipe.read_end, kChunk); });
  EXPECT_TRUE(WaitUntilInSyscall(reader.Tid(), {SYS_poll, SYS_ppoll}));
  EXPECT_EQ(write(pipe.write_end, "late", 4), 4);
  reader.Join();
  EXPECT_EQ(received, "late");
}

TEST(PosixHandlesTest, NonBlockingWriteWaitsForRoom) {
  Pipe pipe;
  SetNonBlocking(pipe.write_end, true);
  const std::size_t filled = FillPipe(pipe.write_end);
  const std::string text(5000, 'n');
  platform::TransferOutcome outcome{};
  WatchedThread writer([&] { outcome = Write(pipe.write_end, text); });
  EXPECT_TRUE(WaitUntilInSyscall(writer.Tid(), {SYS_poll, SYS_ppoll}));
  ExpectTheWholeTextWritten(pipe, filled, writer, text, outcome);
}

TEST(PosixHandlesTest, InterruptedWaitIsRetried) {
  Pipe pipe;
  SetNonBlocking(pipe.read_end, true);
  InterruptingSignal signal_without_restart;
  std::string received;
  WatchedThread reader([&] { received = Read(pipe.read_end, kChunk); });
  signal_without_restart.InterruptIn(reader, {SYS_poll, SYS_ppoll});
  EXPECT_EQ(write(pipe.write_end, "waited", 6), 6);
  reader.Join();
  EXPECT_EQ(received, "waited");
}

// The main thread's stack reserve is its stack limit; without one, the reserve a Windows
// executable names in its header.
TEST(PosixHandlesTest, StackReserveIsTheStackLimitOrTheWindowsDefault) {
  constexpr std::uintptr_t kWindowsDefaultReserve = 16u << 20;
  constexpr rlim_t kLimit = 12u << 20;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the hard stack limit is set here";
  rlimit changed = saved;
  changed.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &changed), 0);
  const std::uintptr_t limited = platform::StackReserveSize();
  changed.rlim_cur = RLIM_INFINITY;
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &changed), 0);
  const std::uintptr_t unlimited = platform::StackReserveSize();
  setrlimit(RLIMIT_STACK, &saved);
  EXPECT_EQ(limited, kLimit);
  EXPECT_EQ(unlimited, kWindowsDefaultReserve);
}

TEST(PosixErrorCodesTest, ErrnoBecomesTheWindowsCodeOfTheSameMeaning) {
  struct Row {
    int error_number;
    std::uint32_t on_read;
    std::uint32_t on_write;
  };
  const Row rows[] = {
      {ENOENT, 2, 2},       {EMFILE, 4, 4},     {ENFILE, 4, 4},     {EACCES, 5, 5},
      {EPERM, 5, 5},        {EISDIR, 5, 5},     {EROFS, 5, 5},      {EBADF, 6, 6},
      {ENOMEM, 8, 8},       {ENOSPC, 112, 112}, {EDQUOT, 112, 112}, {EFBIG, 112, 112},
      {EPIPE, 109, 232},    {EIO, 31, 31},      {EINVAL, 31, 31},   {ENXIO, 31, 31},
      {ECONNRESET, 31, 31}, {0, 31, 31},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::WindowsErrorFromErrno(row.error_number, platform::Direction::kRead),
              row.on_read)
        << std::strerror(row.error_number);
    EXPECT_EQ(platform::WindowsErrorFromErrno(row.error_number, platform::Direction::kWrite),
              row.on_write)
        << std::strerror(row.error_number);
  }
}

}  // namespace
