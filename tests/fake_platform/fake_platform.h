// A scripted stand-in for the platform layer, for the cases a real OS cannot produce on demand:
// a short write, a failed call with a chosen error code, a console with a chosen code page. The
// tests script it through this state and read back every call it saw.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake_platform {

// One scripted answer of a read or a write. For a read, `bytes` are delivered; for a write,
// `count` (-1: all) bytes are taken. `error` fails the call with that Windows error code.
struct Reply {
  std::string bytes;
  std::int32_t count = -1;
  std::uint32_t error = 0;
};

struct Call {
  platform::Handle handle;
  std::string bytes;       // written bytes; empty for a read
  std::int32_t requested;  // bytes asked for
};

struct State {
  platform::Handle std_handles[3] = {0, 1, 2};
  std::deque<Reply> read_replies;   // empty: end of input
  std::deque<Reply> write_replies;  // empty: the whole write is taken
  std::vector<Call> reads;
  std::vector<Call> writes;
  std::vector<platform::Handle> closed;
  std::vector<platform::Handle> consoles;
  std::uint32_t console_code_page = 850;
};

// The fake's state; Reset() puts it back to a plain pipe on every handle.
State& Fake();
void Reset();

// All bytes written to `handle`, in order.
std::string WrittenTo(platform::Handle handle);

}  // namespace fake_platform
