#include "console/line_input.h"

#include "base/run_error_numbers.h"

namespace line_input {

constinit PER_THREAD PerThread<bool> last_read_met_end_of_input = false;

namespace {

bool BufferUsedUp(const TextStream& stream) { return stream.BufferPos >= stream.BufferEnd; }

// Copies the `count` bytes at the read position to `dest` and moves past them.
void TakeBytes(TextStream& stream, char* dest, std::int32_t count) {
  CopyBytes(dest, stream.Buffer + stream.BufferPos, static_cast<std::size_t>(count));
  stream.BufferPos += count;
}

// Refills a used-up buffer; true when the refill delivered nothing, that is at the end of input
// (or after a failed OS read).
bool RefillFindsNothing(TextStream& stream) {
  stream.TransferSlot(stream);
  return BufferUsedUp(stream);
}

// Whether the stream can be read from now: refills a used-up buffer, and sets IoResult for a
// stream not open for input (104 on an output stream, 103 on any other).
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

}  // namespace

// The rest of the line goes by stretches: the ordinary bytes up to the next terminator at once,
// then the terminator by itself. A CR takes an LF right after it, also from the next refill.
void SkipRestOfLine(TextStream& stream) {
  if (!CheckReadable(stream)) return;
  if (BufferUsedUp(stream)) return;
  for (;;) {
    stream.BufferPos += OrdinaryBytesAtPos(stream, stream.BufferEnd - stream.BufferPos);
    if (!BufferUsedUp(stream)) break;
    if (RefillFindsNothing(stream)) return;
  }
  const char c = stream.Buffer[stream.BufferPos];
  if (c == kEndOfInputByte) return;
  ++stream.BufferPos;
  if (c == kLineFeed) return;
  if (BufferUsedUp(stream) && RefillFindsNothing(stream)) return;
  if (stream.Buffer[stream.BufferPos] == kLineFeed) ++stream.BufferPos;
}

}  // namespace line_input

// One pass of the loop for each stretch of the line that the buffer holds.
std::int32_t ReadChars(TextStream& stream, char* dest, std::int32_t max) {
  using line_input::BufferUsedUp;
  line_input::last_read_met_end_of_input = false;
  if (!line_input::CheckReadable(stream)) return 0;
  if (max < 0) max = 0;  // the count would never reach a negative max: the loop would not end
  std::int32_t count = 0;
  for (;;) {
    if (BufferUsedUp(stream) && line_input::RefillFindsNothing(stream)) {
      line_input::last_read_met_end_of_input = true;
      return count;
    }
    const std::int32_t available = stream.BufferEnd - stream.BufferPos;
    const std::int32_t limit = available < max - count ? available : max - count;
    const std::int32_t n = line_input::OrdinaryBytesAtPos(stream, limit);
    line_input::TakeBytes(stream, dest + count, n);
    count += n;
    if (n < limit) {
      line_input::StopBefore(stream.Buffer + stream.BufferPos);
      return count;
    }
    if (count == max) return count;
  }
}
