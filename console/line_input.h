// Line input from an input stream: ReadShortText copies the characters of the current line,
// ReadLineEnd skips the rest of the line with its line break. LF, CR LF and CR each end a line;
// byte 26 ends all input and is never consumed. The caller checks IoResult after each.
#pragma once

#include <cstdint>

#include "base/texts.h"
#include "console/text_stream.h"

// Byte 26 (Ctrl+Z) ends all input. Nothing in the program changes this.
extern bool CtrlZMarksEnd;

inline constexpr char kEndOfInputByte = 26;

// Reads up to `max` characters of the current line into `dest`, stopping before the line's
// terminator. Leaves `dest` empty while IoResult is set or when the stream is not open for
// input (104 on an output stream, 103 on a closed one). The end of input reads as an empty line.
void ReadShortText(TextStream& stream, ShortText& dest, std::int32_t max);

// Skips the rest of the current line up to and including its line break.
void ReadLineEnd(TextStream& stream);

// True when the calling thread's last ReadShortText (or ReadChars) ended at the end of input:
// its refill delivered nothing, or a byte 26 stood at the read position. ReadLineEnd leaves it
// as it is, so it still speaks of the line just read once that line has been ended.
bool ReadMetEndOfInput();

// Internal steps, public for the tests.
bool CheckReadable(TextStream& stream);
std::int32_t ReadChars(TextStream& stream, char* dest, std::int32_t max);
