// Line input from an input stream: ReadShortText copies the characters of the current line,
// ReadLineEnd skips the rest of the line with its line break. LF, CR LF and CR each end a line;
// byte 26 ends all input and is never consumed. The caller checks IoResult after each.
//
// The dialogue reads every answer through these, so the common case of each is made where it is
// called, as the first branch in front of its general path: a line that ends in the buffer, and
// a line break that stands there whole.
#pragma once

#include <cstdint>

#include "base/byte_copy.h"
#include "base/texts.h"
#include "console/terminator_scan.h"
#include "console/text_stream.h"
#include "console/transfers.h"

namespace line_input {

// Whether the calling thread's last read ended at the end of input; see ReadMetEndOfInput.
extern constinit PER_THREAD PerThread<bool> last_read_met_end_of_input;

// True when the stream can be read from now without a refill.
inline bool HoldsBytesNow(const TextStream& stream) {
  return IoResult == 0 && stream.Mode == ModeInput && stream.BufferPos < stream.BufferEnd;
}

// The number of ordinary bytes from the read position on, looking at no more than `limit`: the
// scan stops before the first terminator.
[[gnu::always_inline]] inline std::int32_t OrdinaryBytesAtPos(const TextStream& stream,
                                                              std::int32_t limit) {
  return FindTerminator(stream.Buffer + stream.BufferPos, limit, stream.BufferPos);
}

// Ends a read that stopped before `terminator`: a byte 26 there is the end of input.
inline void StopBefore(const char* terminator) {
  last_read_met_end_of_input = *terminator == kEndOfInputByte;
}

// The length of the line break at `at` where it stands whole among the `available` bytes from
// there on: 1 for an LF, 2 for a CR and an LF, 1 for a CR and any other byte. 0 for any other
// byte, and for a CR that they end with: its LF may come with the next refill.
[[gnu::always_inline]] inline std::int32_t WholeLineBreakAt(const char* at,
                                                            std::int32_t available) {
  if (at[0] == kLineFeed) return 1;
  if (at[0] != kCarriageReturn || available < 2) return 0;
  return at[1] == kLineFeed ? 2 : 1;
}

// The general path of ReadLineEnd, for every case: refills, a line longer than the read took,
// a line break split by the end of a refill, a byte 26, a stream not open for input.
RETURNS_BY_JUMP void SkipRestOfLine(TextStream& stream);

}  // namespace line_input

// The general path of ReadShortText, for every case: copies up to `max` characters of the
// current line to `dest`, refilling the buffer as it runs out, and returns how many it copied.
// Stops before the line's terminator and at the end of input; copies nothing while IoResult is
// set or when the stream is not open for input (104 on an output stream, 103 on any other).
RETURNS_BY_JUMP std::int32_t ReadChars(TextStream& stream, char* dest, std::int32_t max);

// Reads up to `max` characters of the current line into `dest`, stopping before the line's
// terminator. Leaves `dest` empty while IoResult is set or when the stream is not open for
// input (104 on an output stream, 103 on a closed one). The end of input reads as an empty line.
// The first branch is the common case: the line's terminator in the buffer within `max`
// characters, one scan and one copy.
[[gnu::always_inline]] inline void ReadShortText(TextStream& stream, ShortText& dest,
                                                 std::int32_t max) {
  // The text holds no more than kMaxShortText characters, whatever the caller asks for.
  if (max > kMaxShortText) max = kMaxShortText;
  if (max > 0 && line_input::HoldsBytesNow(stream)) {
    const std::int32_t pos = stream.BufferPos;
    const std::int32_t available = stream.BufferEnd - pos;
    const std::int32_t limit = available < max ? available : max;
    const std::int32_t n = line_input::OrdinaryBytesAtPos(stream, limit);
    if (n < limit) {
      // As far as the compiler knows, the copy's stores may reach any memory, the record's
      // fields included: what follows works from the position and the line read before it.
      const char* line = stream.Buffer + pos;
      CopyBytes(dest.chars, line, static_cast<std::size_t>(n));
      dest.length = static_cast<std::uint8_t>(n);
      stream.BufferPos = pos + n;
      line_input::StopBefore(line + n);
      return;
    }
  }
  dest.length = static_cast<std::uint8_t>(ReadChars(stream, dest.chars, max));
}

// Skips the rest of the current line up to and including its line break: an LF, a CR, or a CR
// and the LF right after it, also when the LF comes only with the next refill. A byte 26 stays
// where it is. The first branch is the common case: a line break that stands whole in the
// buffer at the read position.
[[gnu::always_inline]] inline void ReadLineEnd(TextStream& stream) {
  if (line_input::HoldsBytesNow(stream)) {
    const std::int32_t pos = stream.BufferPos;
    const std::int32_t length =
        line_input::WholeLineBreakAt(stream.Buffer + pos, stream.BufferEnd - pos);
    if (length != 0) {
      stream.BufferPos = pos + length;
      return;
    }
  }
  line_input::SkipRestOfLine(stream);
}

// True when the calling thread's last ReadShortText (or ReadChars) ended at the end of input:
// its refill delivered nothing, or a byte 26 stood at the read position. ReadLineEnd leaves it
// as it is, so it still speaks of the line just read once that line has been ended.
inline bool ReadMetEndOfInput() { return line_input::last_read_met_end_of_input; }
