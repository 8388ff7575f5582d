// Moving a stream's buffer to and from the OS, flushing and closing. The Os* routines below and
// the write transfer (which makes OsWrite's test itself) make every read, write and close of the
// console layer; the one other call it makes to the platform is the query of the standard
// handles in OpenStandardStreams (standard_streams.cpp).
#pragma once

#include "console/text_stream.h"

// Slot routines.
void ReadTransfer(TextStream& stream);   // one refill of up to BufferSize bytes
void WriteTransfer(TextStream& stream);  // all buffered bytes in one write; 101 if short
void HandleClose(TextStream& stream);

// The rest of a write transfer that the OS did not take whole: OsWrite's test of a console, and
// 101 unless the write counts as complete. The caller empties the buffer.
void FinishPartialWriteTransfer(TextStream& stream, platform::TransferOutcome outcome);

// WriteTransfer, made where it is called: every prompt and every line passes here, and a write
// that the OS takes whole then costs the call to the OS alone. OsWrite's test is made in place.
inline void WriteTransferInPlace(TextStream& stream) {
  if (stream.BufferPos == 0) return;
  const platform::TransferOutcome outcome =
      platform::WriteFile(stream.Handle, stream.Buffer, stream.BufferPos);
  if (outcome.error != platform::kErrorSuccess || outcome.count != stream.BufferPos) {
    FinishPartialWriteTransfer(stream, outcome);
  }
  stream.BufferPos = 0;  // what the OS did not take is dropped, never retried
}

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
