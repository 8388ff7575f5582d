#include "console/line_input.h"

#include "base/byte_copy.h"
#include "base/run_error_numbers.h"
#include "console/terminator_scan.h"

bool CtrlZMarksEnd = true;
constinit thread_local bool LastReadMetEndOfInput = false;

namespace {

bool BufferUsedUp(const TextStream& stream) { return stream.BufferPos >= stream.BufferEnd; }

unsigned char ByteAtPos(const TextStream& stream) {
  return static_cast<unsigned char>(stream.Buffer[stream.BufferPos]);
}

bool IsEndOfInputByte(unsigned char byte) {
  return CtrlZMarksEnd && byte == static_cast<unsigned char>(kEndOfInputByte);
}

// The number of ordinary bytes from the read position on, looking at no more than `limit`: the
// scan stops before the first terminator.
std::int32_t OrdinaryBytesAtPos(const TextStream& stream, std::int32_t limit) {
  return FindTerminator(stream.Buffer + stream.BufferPos, limit, stream.BufferPos, CtrlZMarksEnd);
}

// Refills a used-up buffer; true when the refill delivered nothing, that is at the end of input
// (or after a failed OS read).
bool RefillFindsNothing(TextStream& stream) {
  stream.TransferSlot(stream);
  return BufferUsedUp(stream);
}

// Whether the stream can be read from now: refills a used-up buffer, and sets IoResult for a
// stream not open for input (104 on an output stream, 103 on any other). Made where it is called.
[[gnu::always_inline]] inline bool CheckReadable(TextStream& stream) {
  if (IoResult != 0) return false;
  if (stream.Mode == ModeInput) {
    if (BufferUsedUp(stream)) stream.TransferSlot(stream);
    return true;
  }
  IoResult =
      stream.Mode == ModeOutput || stream.Mode == ModeAppend ? kIoNotOpenForInput : kIoFileNotOpen;
  return false;
}

}  // namespace

std::int32_t ReadChars(TextStream& stream, char* dest, std::int32_t max) {
  LastReadMetEndOfInput = false;
  if (!CheckReadable(stream)) return 0;
  if (max < 0) max = 0;  // the count would never reach a negative max: the loop would not end
  std::int32_t count = 0;
  for (;;) {
    if (BufferUsedUp(stream) && RefillFindsNothing(stream)) {
      LastReadMetEndOfInput = true;
      return count;
    }
    const std::int32_t available = stream.BufferEnd - stream.BufferPos;
    const std::int32_t limit = available < max - count ? available : max - count;
    const std::int32_t n = OrdinaryBytesAtPos(stream, limit);
    CopyBytes(dest + count, stream.Buffer + stream.BufferPos, static_cast<std::size_t>(n));
    stream.BufferPos += n;
    count += n;
    if (n < limit) {  // stopped at a terminator, which stays in the buffer
      LastReadMetEndOfInput = IsEndOfInputByte(ByteAtPos(stream));
      return count;
    }
    if (count == max) return count;
  }
}

void ReadLineChars(TextStream& stream, ShortText& dest, std::int32_t max) {
  dest.length = static_cast<std::uint8_t>(ReadChars(stream, dest.chars, max));
}

// The rest of the line goes by stretches: the ordinary bytes up to the next terminator at once,
// then the terminator by itself. A byte 26 stays where it is; a CR takes an LF right after it,
// also when the LF comes only with the next refill.
void SkipLineEnd(TextStream& stream) {
  if (!CheckReadable(stream)) return;
  if (BufferUsedUp(stream)) return;
  for (;;) {
    stream.BufferPos += OrdinaryBytesAtPos(stream, stream.BufferEnd - stream.BufferPos);
    if (!BufferUsedUp(stream)) break;
    if (RefillFindsNothing(stream)) return;
  }
  const unsigned char c = ByteAtPos(stream);
  if (IsEndOfInputByte(c)) return;
  ++stream.BufferPos;
  if (c == kLineFeed) return;
  if (BufferUsedUp(stream) && RefillFindsNothing(stream)) return;
  if (ByteAtPos(stream) == kLineFeed) ++stream.BufferPos;
}
