/*
 * Answers the platform layer's calls from one shared state in place of an operating system. Reads
 * and writes each take the next scripted reply from the front of their own queue and log the call,
 * so a test calls Reset(), queues replies, runs its code and then inspects the logs. The state is
 * static and outlives a test, so leftover replies and logs carry over unless Reset() replaces
 * them.
 */
#include "tests/fake_platform/fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fake_platform {

State& Fake() {
  static State state;
  return state;
}

void Reset() { Fake() = State(); }

std::string WrittenTo(platform::Handle handle) {
  std::string all;
  for (const Call& call : Fake().writes) {
    if (call.handle == handle) all += call.bytes;
  }
  return all;
}

}  // namespace fake_platform

namespace platform {

using fake_platform::Fake;

Handle GetStdHandle(StdHandleKind kind) { return Fake().std_handles[static_cast<int>(kind)]; }

TransferOutcome ReadFile(Handle handle, void* bytes, std::int32_t count) {
  Fake().reads.push_back({handle, "", count});
  if (Fake().read_replies.empty()) return {0, 0};
  fake_platform::Reply reply = Fake().read_replies.front();
  Fake().read_replies.pop_front();
  if (reply.error != 0) return {0, reply.error};
  const auto n = std::min<std::size_t>(reply.bytes.size(), static_cast<std::size_t>(count));
  std::memcpy(bytes, reply.bytes.data(), n);
  // A reply longer than the request is served in pieces: 10 bytes read with a count of 4 deliver
  // 4, and the other 6 return to the front for the next read.
  if (n < reply.bytes.size()) Fake().read_replies.push_front({reply.bytes.substr(n)});
  return {static_cast<std::int32_t>(n), 0};
}

TransferOutcome WriteFile(Handle handle, const void* bytes, std::int32_t count) {
  fake_platform::Reply reply;
  if (!Fake().write_replies.empty()) {
    reply = Fake().write_replies.front();
    Fake().write_replies.pop_front();
  }
  // An error takes nothing and a negative count takes the whole write. Otherwise the smaller
  // number wins: a scripted 3 against 10 requested logs 3 bytes, while `requested` stays 10.
  const std::int32_t taken =
      reply.error != 0 ? 0 : (reply.count < 0 ? count : std::min(reply.count, count));
  Fake().writes.push_back(
      {handle, std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(taken)),
       count});
  return {taken, reply.error};
}

void PrepareTransfers() {}

void CloseHandle(Handle handle) { Fake().closed.push_back(handle); }

bool GetConsoleMode(Handle handle) {
  const auto& consoles = Fake().consoles;
  return std::find(consoles.begin(), consoles.end(), handle) != consoles.end();
}

std::uint32_t GetConsoleOutputCP() { return Fake().console_code_page; }

[[noreturn]] void ExitProcess(std::uint32_t code) { std::_Exit(static_cast<int>(code)); }

std::uintptr_t StackReserveSize() { return 16u << 20; }

void SetFaultFilter(FaultFilter) {}

MemoryRange FaultReserveStack() { return {0, 0}; }

}  // namespace platform
