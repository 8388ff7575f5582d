#include "runtime/control/call_chain.h"

#include "console/standard_streams.h"
#include "console/text_output.h"
#include "runtime/control/raise.h"

BacktraceLineRoutine BacktraceLine = DefaultBacktraceLine;
std::uint16_t DeviceBacktraceLimit = 8;

namespace {

constexpr int kAddressDigits = 8;
constexpr std::int32_t kMaxChainCount = 256;

}  // namespace

void AppendHexAddress(ShortText& text, CodeAddress address) {
  // A native 64-bit build can hold a code address above 4 GiB (a shared library under a
  // sanitizer); it keeps all its digits rather than lose the high ones.
  int digits = kAddressDigits;
  while (digits < static_cast<int>(2 * sizeof address) && (address >> (4 * digits)) != 0) {
    ++digits;
  }
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text.chars[text.length++] = "0123456789ABCDEF"[(address >> shift) & 0xF];
  }
}

ShortText DefaultBacktraceLine(CodeAddress address) {
  ShortText line("  $");
  AppendHexAddress(line, address);
  return line;
}

namespace {

// The two links of one frame. A damaged chain can point anywhere; the read then faults, and the
// fault becomes a run-time error raised inside the walk's protected region.
struct FrameLinks {
  CodeAddress return_address;
  Frame* caller;
};

[[gnu::noinline]] __attribute__((no_sanitize("address"))) FrameLinks ReadFrame(const Frame* frame) {
  return {frame->return_address, frame->caller};
}

// The reads go through a pointer the compiler cannot see through, so that a read that faults is
// always a call of its own, whatever the compiler would make of the walk around it.
FrameLinks (*volatile frame_reader)(const Frame*) = ReadFrame;

void WalkCallChain(TextStream& stream, Frame* frame) {
  const bool on_standard_handle = IsStandardHandle(stream.Handle);
  auto previous = reinterpret_cast<std::uintptr_t>(frame) - 1;
  std::int32_t count = 0;
  while (reinterpret_cast<std::uintptr_t>(frame) > previous) {
    const FrameLinks links = frame_reader(frame);
    if (links.return_address == 0) break;
    WriteShortText(0, stream, BacktraceLine(links.return_address));
    WriteLineEnd(stream);
    if (links.caller == nullptr) break;
    ++count;
    if (count > DeviceBacktraceLimit && on_standard_handle) break;
    if (count > kMaxChainCount) break;
    previous = reinterpret_cast<std::uintptr_t>(frame);
    frame = links.caller;
  }
}

}  // namespace

void WriteCallChain(TextStream& stream, Frame* frame) {
  // The walk ends where the chain is damaged; the exception goes no farther.
  if (!CallEndingRaises([&] { WalkCallChain(stream, frame); })) DiscardActiveException();
}
