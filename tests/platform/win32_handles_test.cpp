// The handle operations on real Windows handles: anonymous pipes, files, the NUL device, a handle
// that is closed, and the failures Windows gives on its own (a pipe whose writer or reader has
// gone, a full device), each carried up through the console layer's transfers where it shows
// there. Under wine the full device is Linux's /dev/full, reached through drive Z:.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "base/run_error_numbers.h"
#include "console/standard_streams.h"
#include "console/transfers.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorNoData = 232;  // the pipe's reader has gone
// What a stream asks for.
constexpr std::int32_t kChunk = kStreamBufferSize;
constexpr std::uintptr_t kLinkedStackReserve = 16u << 20;  // -Wl,--stack of the build
constexpr const char* kFullDevice = "Z:\\dev\\full";

platform::Handle AsHandle(HANDLE handle) {
  return static_cast<platform::Handle>(reinterpret_cast<std::uintptr_t>(handle));
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

// Both ends of an anonymous pipe, closed at the end of the test unless closed before.
struct Pipe {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  Pipe() { ::CreatePipe(&read_end, &write_end, nullptr, 0); }
  ~Pipe() {
    CloseIfOpen(read_end);
    CloseIfOpen(write_end);
  }
};

// A scratch file in the temporary folder, deleted when closed.
struct ScratchFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ScratchFile() {
    char folder[MAX_PATH];
    char path[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "by", 0, path) == 0) {
      return;
    }
    handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  ~ScratchFile() { CloseIfOpen(handle); }
};

std::string Read(HANDLE handle, std::int32_t count,
                 platform::TransferOutcome* outcome_out = nullptr) {
  std::string bytes(static_cast<std::size_t>(count), '\0');
  const platform::TransferOutcome outcome =
      platform::ReadFile(AsHandle(handle), bytes.data(), count);
  bytes.resize(static_cast<std::size_t>(outcome.count < 0 ? 0 : outcome.count));
  if (outcome_out != nullptr) *outcome_out = outcome;
  return bytes;
}

platform::TransferOutcome Write(HANDLE handle, const std::string& bytes) {
  return platform::WriteFile(AsHandle(handle), bytes.data(),
                             static_cast<std::int32_t>(bytes.size()));
}

class Win32HandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IoResult = 0;
    LastOsError = 0;
  }
};

TEST_F(Win32HandlesTest, StandardHandlesAreThoseOfTheProcess) {
  EXPECT_EQ(platform::GetStdHandle(platform::StdHandleKind::kInput),
            AsHandle(::GetStdHandle(STD_INPUT_HANDLE)));
  EXPECT_EQ(platform::GetStdHandle(platform::StdHandleKind::kOutput),
            AsHandle(::GetStdHandle(STD_OUTPUT_HANDLE)));
  EXPECT_EQ(platform::GetStdHandle(platform::StdHandleKind::kError),
            AsHandle(::GetStdHandle(STD_ERROR_HANDLE)));
  EXPECT_EQ(AsHandle(INVALID_HANDLE_VALUE), platform::kInvalidHandle);
}

TEST_F(Win32HandlesTest, PipeRoundTripEndsWithBrokenPipe) {
  Pipe pipe;
  ASSERT_NE(pipe.read_end, nullptr);
  const platform::TransferOutcome written = Write(pipe.write_end, "hello\r\n");
  EXPECT_EQ(written.count, 7);
  EXPECT_EQ(written.error, platform::kErrorSuccess);
  EXPECT_EQ(Read(pipe.read_end, 3), "hel");          // a read takes no more than asked for
  EXPECT_EQ(Read(pipe.read_end, kChunk), "lo\r\n");  // and what is there, without waiting
  CloseIfOpen(pipe.write_end);
  platform::TransferOutcome end{};
  EXPECT_EQ(Read(pipe.read_end, kChunk, &end), "");
  EXPECT_EQ(end.count, 0);
  EXPECT_EQ(end.error, platform::kErrorBrokenPipe);

  // The console layer reads that as the end of input, with nothing pending.
  char byte = 0;
  EXPECT_EQ(OsRead(AsHandle(pipe.read_end), &byte, 1), 0);
  EXPECT_EQ(IoResult, 0);
  EXPECT_EQ(LastOsError, 0);
}

TEST_F(Win32HandlesTest, FileRoundTrip) {
  ScratchFile file;
  ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
  EXPECT_EQ(Write(file.handle, text).count, 1000);
  SetFilePointer(file.handle, 0, nullptr, FILE_BEGIN);
  EXPECT_EQ(Read(file.handle, kChunk), text.substr(0, kChunk));
  SetFilePointer(file.handle, 0, nullptr, FILE_END);
  platform::TransferOutcome end{};
  EXPECT_EQ(Read(file.handle, kChunk, &end), "");
  EXPECT_EQ(end.error, platform::kErrorSuccess);  // the end of a file is no failure
}

TEST_F(Win32HandlesTest, LargeWriteToAPipeIsCompletedByOneCall) {
  Pipe pipe;
  const std::string text(300000, 'x');
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    DWORD read = 0;
    while (::ReadFile(pipe.read_end, chunk, sizeof chunk, &read, nullptr) && read > 0) {
      received.append(chunk, read);
    }
  });
  const platform::TransferOutcome written = Write(pipe.write_end, text);
  CloseIfOpen(pipe.write_end);
  reader.join();
  EXPECT_EQ(written.count, 300000);
  EXPECT_EQ(written.error, platform::kErrorSuccess);
  EXPECT_EQ(received, text);
}

TEST_F(Win32HandlesTest, WriteToAPipeWithoutReaderFails) {
  Pipe pipe;
  CloseIfOpen(pipe.read_end);
  const platform::TransferOutcome written = Write(pipe.write_end, "lost");
  EXPECT_EQ(written.count, 0);
  EXPECT_EQ(written.error, kErrorNoData);

  // Through the transfer the failure ends as 101, whatever the OS code.
  TextStream stream;
  OpenStandardStream(stream, ModeOutput, AsHandle(pipe.write_end));
  stream.Buffer[0] = 'x';
  stream.BufferPos = 1;
  WriteTransfer(stream);
  EXPECT_EQ(IoResult, kIoDiskFull);
  EXPECT_EQ(LastOsError, 0);
  EXPECT_EQ(stream.BufferPos, 0);
}

TEST_F(Win32HandlesTest, WriteToAFullDeviceIsDiskFull) {
  HANDLE full = CreateFileA(kFullDevice, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (full == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no full device here (wine has /dev/full)";
  EXPECT_EQ(Write(full, "x").error, kErrorDiskFull);
  EXPECT_EQ(OsWrite(AsHandle(full), "x", 1), 0);
  EXPECT_EQ(IoResult, kIoDiskFull);  // 112 maps to 101
  EXPECT_EQ(LastOsError, 0);
  CloseIfOpen(full);
}

TEST_F(Win32HandlesTest, ClosedHandleIsAnInvalidHandle) {
  Pipe pipe;
  const platform::Handle read_end = AsHandle(pipe.read_end);
  const platform::Handle write_end = AsHandle(pipe.write_end);
  platform::CloseHandle(read_end);
  platform::CloseHandle(write_end);
  pipe.read_end = pipe.write_end = nullptr;
  char byte = 0;
  EXPECT_EQ(platform::ReadFile(read_end, &byte, 1).error, kErrorInvalidHandle);
  EXPECT_EQ(platform::WriteFile(write_end, "x", 1).error, kErrorInvalidHandle);

  TextStream stream;
  OpenStandardStream(stream, ModeInput, read_end);
  ReadTransfer(stream);
  EXPECT_EQ(stream.BufferEnd, 0);
  EXPECT_EQ(IoResult, kErrorInvalidHandle);
  EXPECT_EQ(LastOsError, 0);
}

TEST_F(Win32HandlesTest, NeitherAPipeNorAFileIsAConsole) {
  Pipe pipe;
  ScratchFile file;
  EXPECT_FALSE(platform::GetConsoleMode(AsHandle(pipe.write_end)));
  EXPECT_FALSE(platform::GetConsoleMode(AsHandle(file.handle)));
  EXPECT_EQ(platform::GetConsoleOutputCP(), ::GetConsoleOutputCP());
}

TEST_F(Win32HandlesTest, StackReserveIsTheOneLinkedIn) {
  EXPECT_EQ(platform::StackReserveSize(), kLinkedStackReserve);
}

}  // namespace
