/*
 * Writes a call chain as text, one line per return address, following the caller links outward.
 * Each address passes through the replaceable BacktraceLine, whose default formats it with
 * AppendHexAddress.
 */
#include "runtime/call_chain.h"

#include "console/standard_streams.h"
#include "console/text_output.h"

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
  // The width test comes first and keeps the shift below the size of the type; on a 64-bit build
  // 0x123456789 gets 9 digits.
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

void WriteCallChain(TextStream& stream, Frame* frame) {
  const bool on_standard_handle = IsStandardHandle(stream.Handle);
  // One below the first frame, so the first test passes; for a null frame this wraps to the
  // maximum and nothing is written.
  auto previous = reinterpret_cast<std::uintptr_t>(frame) - 1;
  std::int32_t count = 0;
  while (reinterpret_cast<std::uintptr_t>(frame) > previous) {
    const CodeAddress address = frame->return_address;
    Frame* caller = frame->caller;
    if (address == 0) break;
    WriteShortText(0, stream, BacktraceLine(address));
    WriteLineEnd(stream);
    if (caller == nullptr) break;
    ++count;
    // Tested after the line is written, so a limit of 8 lets 9 lines out.
    if (count > DeviceBacktraceLimit && on_standard_handle) break;
    if (count > kMaxChainCount) break;
    previous = reinterpret_cast<std::uintptr_t>(frame);
    frame = caller;
  }
}
