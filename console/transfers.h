// Moving a stream's buffer to and from the OS, flushing and closing. The Os* routines below make
// every read, write and close of the console layer; the one other call it makes to the platform
// is the query of the standard handles in OpenStandardStreams (standard_streams.cpp).
#pragma once

#include "console/text_stream.h"

// Slot routines.
void ReadTransfer(TextStream& stream);   // one refill of up to BufferSize bytes
void WriteTransfer(TextStream& stream);  // all buffered bytes in one write; 101 if short
void HandleClose(TextStream& stream);

// One OS read; a broken pipe reads as end of input, any other failure sets IoResult.
std::int32_t OsRead(platform::Handle handle, char* bytes, std::int32_t count);

// One OS write; a short write to a console with a Unicode code page counts as complete.
std::int32_t OsWrite(platform::Handle handle, const char* bytes, std::int32_t count);

// Closes any handle but a standard one.
void OsClose(platform::Handle handle);

// Turns LastOsError into the calling thread's IoResult and resets LastOsError.
void MapOsError();

// Writes out an output stream's buffer: 105 on an input stream, 103 on any other.
void FlushStream(TextStream& stream);

// Writes out and closes a stream; a standard handle stays open.
void CloseStream(TextStream& stream);
