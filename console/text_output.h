// Text output into a stream's buffer. Each item write is followed by the caller's I/O check;
// a write operation ends with WriteEnd or WriteLineEnd, which hand the buffer to the OS on a
// stream with a FlushSlot.
#pragma once

#include <cstdint>

#include "base/texts.h"
#include "console/text_stream.h"

// Writes `text`, after width - length blanks when it is shorter than `width`. Does nothing
// while IoResult is set; 105 on an input stream, 103 on any stream not open for output.
void WriteShortText(std::int32_t width, TextStream& stream, const ShortText& text);

// The same for a dynamic text; an absent text (nullptr) counts as empty.
void WriteDynamicText(std::int32_t width, TextStream& stream, const DynamicText* text);

// A signed or unsigned 32-bit integer in decimal, in a field of `width`.
void WriteInt32(std::int32_t width, TextStream& stream, std::int32_t value);
void WriteUInt32(std::int32_t width, TextStream& stream, std::uint32_t value);

// Ends a write operation: runs the FlushSlot, if any, whatever the mode and IoResult.
void WriteEnd(TextStream& stream);

// Ends the line: appends LineEnd (CR LF), then runs the FlushSlot, if any.
void WriteLineEnd(TextStream& stream);

// Internal steps, public for the tests.
void WriteBuffered(TextStream& stream, const char* bytes, std::int32_t count);
void WriteBlanks(TextStream& stream, std::int32_t count);
void Int32ToText(std::int32_t value, ShortText& dest, int max);
void UInt32ToText(std::uint32_t value, ShortText& dest, int max);
