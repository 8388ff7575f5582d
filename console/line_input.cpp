#include "console/line_input.h"

#include <cstring>

#include "base/run_error_numbers.h"

bool CtrlZMarksEnd = true;

namespace {

// Every terminator is a control character: bytes from here up are ordinary without a look.
constexpr unsigned char kFirstNonControl = 32;

constinit thread_local bool read_met_end_of_input = false;

bool BufferUsedUp(const TextStream& stream) { return stream.BufferPos >= stream.BufferEnd; }

unsigned char ByteAtPos(const TextStream& stream) {
  return static_cast<unsigned char>(stream.Buffer[stream.BufferPos]);
}

bool IsEndOfInputByte(unsigned char byte) {
  return CtrlZMarksEnd && byte == static_cast<unsigned char>(kEndOfInputByte);
}

bool IsTerminator(unsigned char byte) {
  return byte == kLineFeed || byte == kCarriageReturn || IsEndOfInputByte(byte);
}

// The number of ordinary bytes at the start of `bytes`, looking at no more than `limit`: the
// scan stops before the first terminator.
std::int32_t CountOrdinaryBytes(const char* bytes, std::int32_t limit) {
  const auto* scan = reinterpret_cast<const unsigned char*>(bytes);
  std::int32_t n = 0;
  while (n < limit && (scan[n] >= kFirstNonControl || !IsTerminator(scan[n]))) ++n;
  return n;
}

// Refills a used-up buffer; true when the refill delivered nothing, that is at the end of input
// (or after a failed OS read).
bool RefillFindsNothing(TextStream& stream) {
  stream.TransferSlot(stream);
  return BufferUsedUp(stream);
}

}  // namespace

bool ReadMetEndOfInput() { return read_met_end_of_input; }

bool CheckReadable(TextStream& stream) {
  if (IoResult != 0) return false;
  if (stream.Mode == ModeInput) {
    if (BufferUsedUp(stream)) stream.TransferSlot(stream);
    return true;
  }
  IoResult =
      stream.Mode == ModeOutput || stream.Mode == ModeAppend ? kIoNotOpenForInput : kIoFileNotOpen;
  return false;
}

std::int32_t ReadChars(TextStream& stream, char* dest, std::int32_t max) {
  read_met_end_of_input = false;
  if (!CheckReadable(stream)) return 0;
  if (max < 0) max = 0;  // the count would never reach a negative max: the loop would not end
  std::int32_t count = 0;
  for (;;) {
    if (BufferUsedUp(stream) && RefillFindsNothing(stream)) {
      read_met_end_of_input = true;
      return count;
    }
    const std::int32_t available = stream.BufferEnd - stream.BufferPos;
    const std::int32_t limit = available < max - count ? available : max - count;
    const char* stretch = stream.Buffer + stream.BufferPos;
    const std::int32_t n = CountOrdinaryBytes(stretch, limit);
    std::memcpy(dest + count, stretch, static_cast<std::size_t>(n));
    stream.BufferPos += n;
    count += n;
    if (n < limit) {  // stopped at a terminator, which stays in the buffer
      read_met_end_of_input = IsEndOfInputByte(ByteAtPos(stream));
      return count;
    }
    if (count == max) return count;
  }
}

void ReadShortText(TextStream& stream, ShortText& dest, std::int32_t max) {
  // The text holds no more than kMaxShortText characters, whatever the caller asks for.
  if (max > kMaxShortText) max = kMaxShortText;
  dest.length = static_cast<std::uint8_t>(ReadChars(stream, dest.chars, max));
}

void ReadLineEnd(TextStream& stream) {
  if (!CheckReadable(stream)) return;
  if (BufferUsedUp(stream)) return;
  if (IsEndOfInputByte(ByteAtPos(stream))) return;
  for (;;) {
    const unsigned char c = ByteAtPos(stream);
    ++stream.BufferPos;
    if (c == kLineFeed) return;
    // A CR's LF may come only with the next refill; it still belongs to the same line break.
    if (BufferUsedUp(stream) && RefillFindsNothing(stream)) return;
    if (IsEndOfInputByte(ByteAtPos(stream))) return;
    if (c == kCarriageReturn) {
      if (ByteAtPos(stream) == kLineFeed) ++stream.BufferPos;
      return;
    }
  }
}
