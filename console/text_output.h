// Text output into a stream's buffer. Each item write is followed by the caller's I/O check;
// a write operation ends with WriteEnd or WriteLineEnd, which hand the buffer to the OS on a
// stream with a FlushSlot.
//
// The dialogue writes every item of its output through these, so the common case of the write
// of a text is made where it is called, as the first branch of the one routine that writes it.
#pragma once

#include <cstdint>

#include "base/byte_copy.h"
#include "base/texts.h"
#include "console/text_stream.h"
#include "console/transfers.h"

namespace text_output {

// True when the stream takes output now and has room for `count` bytes, with no transfer before
// them.
inline bool TakesNow(const TextStream& stream, std::int32_t count) {
  return IoResult == 0 && stream.Mode == ModeOutput &&
         count <= stream.BufferSize - stream.BufferPos;
}

// The general path of the write below, for every case: the code of a stream not open for
// output, the blanks of a wide field, and pieces that fit the buffer, each full buffer handed
// to the OS first when more remains.
RETURNS_BY_JUMP bool WriteTextInPieces(std::int32_t width, TextStream& stream, const char* chars,
                                       std::int32_t length);

// The one write of a text, which every item write and every line end makes: `length` bytes at
// `chars` after width - length blanks when the text is shorter than `width`. True when the
// stream took it, false when it took nothing (a code pending, or set here). The first branch is
// the common case: no blanks, and room for the text in the buffer: one copy of its bytes.
inline bool WriteText(std::int32_t width, TextStream& stream, const char* chars,
                      std::int32_t length) {
  if (width <= length && TakesNow(stream, length)) {
    CopyBytes(stream.Buffer + stream.BufferPos, chars, static_cast<std::size_t>(length));
    stream.BufferPos += length;
    return true;
  }
  return WriteTextInPieces(width, stream, chars, length);
}

}  // namespace text_output

// Writes `text`, after width - length blanks when it is shorter than `width`. Does nothing
// while IoResult is set; 105 on an input stream, 103 on any stream not open for output.
inline void WriteShortText(std::int32_t width, TextStream& stream, const ShortText& text) {
  text_output::WriteText(width, stream, text.chars, text.length);
}

// The same for a dynamic text; an absent text (nullptr) counts as empty.
RETURNS_BY_JUMP void WriteDynamicText(std::int32_t width, TextStream& stream,
                                      const DynamicText* text);

// A signed or unsigned 32-bit integer in decimal, in a field of `width`.
RETURNS_BY_JUMP void WriteInt32(std::int32_t width, TextStream& stream, std::int32_t value);
RETURNS_BY_JUMP void WriteUInt32(std::int32_t width, TextStream& stream, std::uint32_t value);

// Ends a write operation: runs the FlushSlot, if any, whatever the mode and IoResult. The
// standard output streams flush through WriteTransfer, which is then made in place.
inline void WriteEnd(TextStream& stream) {
  if (stream.FlushSlot == WriteTransfer) {
    WriteTransfer(stream);
  } else if (stream.FlushSlot != nullptr) {
    stream.FlushSlot(stream);
  }
}

// Ends the line: appends LineEnd (CR LF), then runs the FlushSlot, if any. Does nothing while
// IoResult is set; 105 on an input stream, 103 on any stream not open for output.
inline void WriteLineEnd(TextStream& stream) {
  if (text_output::WriteText(0, stream, stream.LineEnd.chars, stream.LineEnd.length)) {
    WriteEnd(stream);
  }
}

// The integer texts of WriteInt32 and WriteUInt32: the decimal digits of `value`, a minus sign
// first when it is negative, with no blank and no leading zero; at most `max` characters are
// kept, the first ones.
void Int32ToText(std::int32_t value, ShortText& dest, int max);
void UInt32ToText(std::uint32_t value, ShortText& dest, int max);
