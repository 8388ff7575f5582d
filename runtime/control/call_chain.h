// Backtrace lines and the walk of a call chain, shared by both reports.
#pragma once

#include <cstdint>

#include "base/frames.h"
#include "base/texts.h"
#include "console/text_stream.h"

// Turns one code address into the text of one backtrace line.
using BacktraceLineRoutine = ShortText (*)(CodeAddress address);

// The slot every report uses; its default writes "  $" and the address in 8 hexadecimal digits.
extern BacktraceLineRoutine BacktraceLine;
ShortText DefaultBacktraceLine(CodeAddress address);

// The most frames a walk writes beyond the first on a stream bound to a standard handle.
extern std::uint16_t DeviceBacktraceLimit;

// Appends `address` as upper-case hexadecimal digits, at least 8, to `text`.
void AppendHexAddress(ShortText& text, CodeAddress address);

// Writes one backtrace line for each frame from `frame` outward, with a line end after each.
// Stops at a null return address or caller, at a frame that is not farther out than the one
// before, after 9 lines on a stream bound to a standard handle and after 257 on any other.
// A fault while reading a damaged frame ends the walk quietly.
void WriteCallChain(TextStream& stream, Frame* frame);
