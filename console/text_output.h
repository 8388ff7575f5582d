// Text output into a stream's buffer. Each item write is followed by the caller's I/O check;
// a write operation ends with WriteEnd or WriteLineEnd, which hand the buffer to the OS on a
// stream with a FlushSlot.
//
// The dialogue writes every item of its output through these, so the common case is made where
// it is called: with no code pending, on an output stream, no field width to fill and room left
// in the buffer, an item is one short copy. Everything else takes the general path.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/byte_copy.h"
#include "base/texts.h"
#include "console/text_stream.h"
#include "console/transfers.h"

// The general paths of the writes below, out of line.
void WriteTextPadded(std::int32_t width, TextStream& stream, const char* chars,
                     std::int32_t length);
void WriteLineEndBuffered(TextStream& stream);

// The bytes that an output stream's buffer can still take.
inline std::int32_t RoomLeft(const TextStream& stream) {
  return stream.BufferSize - stream.BufferPos;
}

// True when the stream takes output now and has room for `needed` bytes, with no transfer
// before them.
inline bool TakesNow(const TextStream& stream, std::int32_t needed) {
  return IoResult == 0 && stream.Mode == ModeOutput && needed <= RoomLeft(stream);
}

// Writes `text`, after width - length blanks when it is shorter than `width`. Does nothing
// while IoResult is set; 105 on an input stream, 103 on any stream not open for output.
// A short text's record holds a full span of characters, so where the buffer has room for the
// text and for a whole span, a text within the span is copied as the span, a longer one as it
// is. The two rooms are tested apart, which is cheaper than finding the larger.
inline void WriteShortText(std::int32_t width, TextStream& stream, const ShortText& text) {
  constexpr std::int32_t kSpan = kCopySpan;
  const std::int32_t length = text.length;
  if (width <= length && TakesNow(stream, kSpan) && length <= RoomLeft(stream)) {
    CopyBytesInSpan(stream.Buffer + stream.BufferPos, text.chars, text.length);
    stream.BufferPos += length;
  } else {
    WriteTextPadded(width, stream, text.chars, length);
  }
}

// The same for a dynamic text; an absent text (nullptr) counts as empty.
void WriteDynamicText(std::int32_t width, TextStream& stream, const DynamicText* text);

// A signed or unsigned 32-bit integer in decimal, in a field of `width`.
void WriteInt32(std::int32_t width, TextStream& stream, std::int32_t value);
void WriteUInt32(std::int32_t width, TextStream& stream, std::uint32_t value);

// Ends a write operation: runs the FlushSlot, if any, whatever the mode and IoResult. The
// standard output streams flush through WriteTransfer, which is then made in place.
inline void WriteEnd(TextStream& stream) {
  if (stream.FlushSlot == WriteTransfer) {
    WriteTransferInPlace(stream);
  } else if (stream.FlushSlot != nullptr) {
    stream.FlushSlot(stream);
  }
}

// The room that PutLineEnd needs: the line end is copied with all three of its character
// bytes, whatever its length.
inline constexpr std::int32_t kLineEndRoom = sizeof LineEndText::chars;

// Copies the stream's line end to `to`, in its buffer with kLineEndRoom bytes of room, and
// returns its length.
inline std::int32_t PutLineEnd(const TextStream& stream, char* to) {
  std::memcpy(to, stream.LineEnd.chars, kLineEndRoom);
  return stream.LineEnd.length;
}

// Ends the line: appends LineEnd (CR LF), then runs the FlushSlot, if any.
inline void WriteLineEnd(TextStream& stream) {
  if (TakesNow(stream, kLineEndRoom)) {
    stream.BufferPos += PutLineEnd(stream, stream.Buffer + stream.BufferPos);
    WriteEnd(stream);
  } else {
    WriteLineEndBuffered(stream);
  }
}

// The common case of a line of two short texts: with no code pending, an output stream and room
// for both with a span to spare and for the line end, they are copied with the line end as their
// item writes would copy them, and the line is ended as WriteLineEnd ends it. False leaves
// everything as it was, for the item writes.
inline bool WroteLineInPlace(TextStream& stream, const ShortText& first, const ShortText& second) {
  constexpr std::int32_t kSpan = kCopySpan;
  const std::int32_t first_length = first.length;
  const std::int32_t second_length = second.length;
  if (!TakesNow(stream, first_length + second_length + 2 * kSpan + kLineEndRoom)) return false;
  char* to = stream.Buffer + stream.BufferPos;
  CopyBytesInSpan(to, first.chars, first.length);
  to += first_length;
  CopyBytesInSpan(to, second.chars, second.length);
  to += second_length;
  stream.BufferPos += first_length + second_length + PutLineEnd(stream, to);
  WriteEnd(stream);
  return true;
}

// The integer texts of WriteInt32 and WriteUInt32: the decimal digits of `value`, a minus sign
// first when it is negative, with no blank and no leading zero; at most `max` characters are
// kept, the first ones.
void Int32ToText(std::int32_t value, ShortText& dest, int max);
void UInt32ToText(std::uint32_t value, ShortText& dest, int max);
