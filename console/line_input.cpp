#include "console/line_input.h"

#include <cstring>

#include "base/byte_copy.h"
#include "base/run_error_numbers.h"
#include "console/terminator_scan.h"

bool CtrlZMarksEnd = true;

namespace {

constinit thread_local bool read_met_end_of_input = false;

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

// CheckReadable, made where line input calls it.
[[gnu::always_inline]] inline bool Readable(TextStream& stream) {
  if (IoResult != 0) return false;
  if (stream.Mode == ModeInput) {
    if (BufferUsedUp(stream)) stream.TransferSlot(stream);
    return true;
  }
  IoResult =
      stream.Mode == ModeOutput || stream.Mode == ModeAppend ? kIoNotOpenForInput : kIoFileNotOpen;
  return false;
}

// The common case of a read: nothing pending, and the line ends within sixteen bytes of the read
// position, before `max` characters and before the end of the buffer. The text takes the line's
// characters and its length; false leaves everything as it was for ReadChars.
[[gnu::always_inline]] inline bool TookShortLine(TextStream& stream, ShortText& dest,
                                                 std::int32_t max) {
  if (IoResult != 0 || stream.Mode != ModeInput) return false;
  const std::int32_t available = stream.BufferEnd - stream.BufferPos;
  const char* line = stream.Buffer + stream.BufferPos;
  std::int32_t n = 0;
  if (available >= terminator_scan::kBlock) {
    n = FindTerminatorInBlock(line, CtrlZMarksEnd);
    if (n < 0 || n >= max) return false;
    // The whole block, which the text's 255 characters have room for.
    std::memcpy(dest.chars, line, terminator_scan::kBlock);
  } else {
    // A buffer shorter than a block, or used up: ReadChars reads it, or refills.
    if (available <= 0 || stream.BufferEnd < terminator_scan::kBlock) return false;
    n = FindTerminatorInTail(line, available, CtrlZMarksEnd);
    if (n < 0 || n >= max) return false;
    CopyBytes(dest.chars, line, static_cast<std::size_t>(n));
  }
  dest.length = static_cast<std::uint8_t>(n);
  stream.BufferPos += n;
  read_met_end_of_input = IsEndOfInputByte(ByteAtPos(stream));
  return true;
}

// ReadShortText when the line is not that short.
[[gnu::noinline]] void ReadLine(TextStream& stream, ShortText& dest, std::int32_t max) {
  dest.length = static_cast<std::uint8_t>(ReadChars(stream, dest.chars, max));
}

// The common case of a line end: the read position stands on an LF, or on a CR with the next
// byte in the buffer too. False leaves everything as it was for the general path.
[[gnu::always_inline]] inline bool TookShortLineEnd(TextStream& stream) {
  if (IoResult != 0 || stream.Mode != ModeInput) return false;
  const std::int32_t pos = stream.BufferPos;
  if (pos >= stream.BufferEnd) return false;
  const char c = stream.Buffer[pos];
  if (c == kLineFeed) {
    stream.BufferPos = pos + 1;
    return true;
  }
  if (c != kCarriageReturn || pos + 1 >= stream.BufferEnd) return false;
  stream.BufferPos = pos + (stream.Buffer[pos + 1] == kLineFeed ? 2 : 1);
  return true;
}

// The rest of the line goes by stretches: the ordinary bytes up to the next terminator at once,
// then the terminator by itself. A byte 26 stays where it is; a CR takes an LF right after it,
// also when the LF comes only with the next refill.
[[gnu::noinline]] void SkipLineEnd(TextStream& stream) {
  if (!Readable(stream)) return;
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

}  // namespace

bool ReadMetEndOfInput() { return read_met_end_of_input; }

bool CheckReadable(TextStream& stream) { return Readable(stream); }

std::int32_t ReadChars(TextStream& stream, char* dest, std::int32_t max) {
  read_met_end_of_input = false;
  if (!Readable(stream)) return 0;
  if (max < 0) max = 0;  // the count would never reach a negative max: the loop would not end
  std::int32_t count = 0;
  for (;;) {
    if (BufferUsedUp(stream) && RefillFindsNothing(stream)) {
      read_met_end_of_input = true;
      return count;
    }
    const std::int32_t available = stream.BufferEnd - stream.BufferPos;
    const std::int32_t limit = available < max - count ? available : max - count;
    const std::int32_t n = OrdinaryBytesAtPos(stream, limit);
    CopyBytes(dest + count, stream.Buffer + stream.BufferPos, static_cast<std::size_t>(n));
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
  if (!TookShortLine(stream, dest, max)) ReadLine(stream, dest, max);
}

void ReadLineEnd(TextStream& stream) {
  if (!TookShortLineEnd(stream)) SkipLineEnd(stream);
}
