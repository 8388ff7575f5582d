// Line input from an input stream: ReadShortText copies the characters of the current line,
// ReadLineEnd skips the rest of the line with its line break. LF, CR LF and CR each end a line;
// byte 26 ends all input and is never consumed. The caller checks IoResult after each.
//
// The dialogue reads every answer through these, so the common case is made where it is called:
// with no code pending, a line that ends within sixteen bytes of the read position and a line
// break that is in the buffer are taken in place. Everything else takes the general path.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/byte_copy.h"
#include "base/texts.h"
#include "console/terminator_scan.h"
#include "console/text_stream.h"

// Byte 26 (Ctrl+Z) ends all input. Nothing in the program changes this.
extern bool CtrlZMarksEnd;

inline constexpr char kEndOfInputByte = 26;

// Whether the calling thread's last read ended at the end of input; see ReadMetEndOfInput.
extern constinit thread_local bool LastReadMetEndOfInput;

// The general paths of the reads below, out of line.
void ReadLineChars(TextStream& stream, ShortText& dest, std::int32_t max);
void SkipLineEnd(TextStream& stream);

// The common case of a read: nothing pending, and the line ends within sixteen bytes of the read
// position, before `max` characters and before the end of the buffer. The text takes the line's
// characters and its length; false leaves everything as it was for the general path.
inline bool TookShortLine(TextStream& stream, ShortText& dest, std::int32_t max) {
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
    // A buffer shorter than a block, or used up: the general path reads it, or refills.
    if (available <= 0 || stream.BufferEnd < terminator_scan::kBlock) return false;
    n = FindTerminatorInTail(line, available, CtrlZMarksEnd);
    if (n < 0 || n >= max) return false;
    CopyBytes(dest.chars, line, static_cast<std::size_t>(n));
  }
  dest.length = static_cast<std::uint8_t>(n);
  stream.BufferPos += n;
  // The scan stops at a byte 26 only where it ends all input.
  LastReadMetEndOfInput = line[n] == kEndOfInputByte;
  return true;
}

// The common case of a line end: the read position stands on an LF, or on a CR with the next
// byte in the buffer too. False leaves everything as it was for the general path.
inline bool TookShortLineEnd(TextStream& stream) {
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

// ReadShortText and then ReadLineEnd, where both are at their simplest: nothing pending, and the
// first control byte within sixteen bytes of the read position ends the line with an LF or a
// CR LF, before `max` characters. Neither can then fail, so no check between them could find
// anything. False leaves everything as it was, for the two of them.
inline bool TookLineWithBreak(TextStream& stream, ShortText& dest, std::int32_t max) {
  if (IoResult != 0 || stream.Mode != ModeInput) return false;
  const std::int32_t available = stream.BufferEnd - stream.BufferPos;
  if (available < terminator_scan::kBlock) return false;
  const char* line = stream.Buffer + stream.BufferPos;
  const std::int32_t n = terminator_scan::FirstControlInBlock(line);
  if (n < 0 || n >= max) return false;
  std::int32_t line_break = 1;
  if (line[n] != kLineFeed) {
    // A CR LF pair whose LF is in the buffer; any other control byte is left to the two.
    if (line[n] != kCarriageReturn || n + 1 >= available || line[n + 1] != kLineFeed) return false;
    line_break = 2;
  }
  // The whole block, which the text's 255 characters have room for.
  std::memcpy(dest.chars, line, terminator_scan::kBlock);
  dest.length = static_cast<std::uint8_t>(n);
  stream.BufferPos += n + line_break;
  LastReadMetEndOfInput = false;
  return true;
}

// Reads up to `max` characters of the current line into `dest`, stopping before the line's
// terminator. Leaves `dest` empty while IoResult is set or when the stream is not open for
// input (104 on an output stream, 103 on a closed one). The end of input reads as an empty line.
inline void ReadShortText(TextStream& stream, ShortText& dest, std::int32_t max) {
  // The text holds no more than kMaxShortText characters, whatever the caller asks for.
  if (max > kMaxShortText) max = kMaxShortText;
  if (!TookShortLine(stream, dest, max)) ReadLineChars(stream, dest, max);
}

// Skips the rest of the current line up to and including its line break.
inline void ReadLineEnd(TextStream& stream) {
  if (!TookShortLineEnd(stream)) SkipLineEnd(stream);
}

// True when the calling thread's last ReadShortText (or ReadChars) ended at the end of input:
// its refill delivered nothing, or a byte 26 stood at the read position. ReadLineEnd leaves it
// as it is, so it still speaks of the line just read once that line has been ended.
inline bool ReadMetEndOfInput() { return LastReadMetEndOfInput; }

// The step of ReadShortText that moves the characters: copies up to `max` characters of the
// current line to `dest`, refilling the buffer as it runs out, and returns how many it copied.
// Stops before the line's terminator and at the end of input; copies nothing while IoResult is
// set or when the stream is not open for input.
std::int32_t ReadChars(TextStream& stream, char* dest, std::int32_t max);
