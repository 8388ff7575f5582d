// One OS write of a complaint line to /dev/null through the platform, which returns by a jump,
// against the same system call made in the measuring loop itself (the floor's way) and made in
// a routine that returns plainly. The kernel's part is the same in all three; what differs is
// the way back to the loop.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "bench/benchmarks.h"
#include "dialogue/dialogue_texts.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kFamily = "os_write";
constexpr std::string_view kCaseName = "line_to_dev_null";
constexpr std::string_view kInlineRole = "baseline_inline_system_call";
constexpr std::string_view kPlainReturnRole = "baseline_plain_return";
constexpr std::string_view kLine = "x" BIRTHYEAR_NOT_AN_INTEGER "\r\n";
constexpr long kSysWrite = 1;

long WriteSystemCall(int fd, const char* bytes, std::size_t count) {
  long result = kSysWrite;
  asm volatile("syscall" : "+a"(result) : "D"(fd), "S"(bytes), "d"(count) : "rcx", "r11", "memory");
  return result;
}

[[gnu::noinline]] long WriteWithPlainReturn(int fd, const char* bytes, std::size_t count) {
  return WriteSystemCall(fd, bytes, count);
}

}  // namespace

bool RegisterOsWriteBenchmarks() {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto handle = static_cast<platform::Handle>(fd);
  const auto length = static_cast<std::int32_t>(kLine.size());
  RegisterMeasured(kFamily, kCaseName, kOursRole, [handle, length](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(platform::WriteFile(handle, kLine.data(), length));
    }
  });
  RegisterMeasured(kFamily, kCaseName, kInlineRole, [fd](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(WriteSystemCall(fd, kLine.data(), kLine.size()));
    }
  });
  RegisterMeasured(kFamily, kCaseName, kPlainReturnRole, [fd](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(WriteWithPlainReturn(fd, kLine.data(), kLine.size()));
    }
  });
  // The three must make the same call: each writes the whole line.
  const platform::TransferOutcome outcome = platform::WriteFile(handle, kLine.data(), length);
  return outcome.error == platform::kErrorSuccess && outcome.count == length &&
         WriteWithPlainReturn(fd, kLine.data(), kLine.size()) == length;
}
