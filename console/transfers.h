// Moving a stream's buffer to and from the OS, flushing and closing. The Os* routines below make
// every read, write and close of the console layer; the one other call it makes to the platform
// is the query of the standard handles in OpenStandardStreams (standard_streams.cpp).
// Each routine that may make a transfer, here and in the layers above, returns by a jump: the
// rule is at the mark's definition, in platform/return_by_jump.h.
#pragma once

#include "base/run_error_numbers.h"
#include "console/text_stream.h"
#include "platform/return_by_jump.h"

// Slot routines.
RETURNS_BY_JUMP void ReadTransfer(TextStream& stream);  // one refill of up to BufferSize bytes
void HandleClose(TextStream& stream);

// One OS read; a broken pipe reads as end of input, any other failure sets IoResult.
RETURNS_BY_JUMP std::int32_t OsRead(platform::Handle handle, char* bytes, std::int32_t count);

// OsWrite's answer to a write that the OS did not take whole: a failed call sets IoResult, and
// a short write to a console with a Unicode code page counts as complete.
RETURNS_BY_JUMP std::int32_t WrittenInPart(platform::Handle handle,
                                           platform::TransferOutcome outcome, std::int32_t count);

// One OS write; returns the bytes it counts as written. Made where it is called: the common
// case, the OS taking every byte, costs the call to the OS alone.
inline std::int32_t OsWrite(platform::Handle handle, const char* bytes, std::int32_t count) {
  const platform::TransferOutcome outcome = platform::WriteFile(handle, bytes, count);
  if (outcome.error == platform::kErrorSuccess && outcome.count == count) return count;
  return WrittenInPart(handle, outcome, count);
}

// The slot routine of an output stream: all buffered bytes in one OS write, and 101 (whatever
// OsWrite set) when the OS did not take them all. The buffer is empty afterwards: what the OS
// did not take is dropped, never retried.
RETURNS_BY_JUMP inline void WriteTransfer(TextStream& stream) {
  const std::int32_t count = stream.BufferPos;
  if (count == 0) return;
  if (OsWrite(stream.Handle, stream.Buffer, count) != count) IoResult = kIoDiskFull;
  stream.BufferPos = 0;
}

// Closes any handle but a standard one.
void OsClose(platform::Handle handle);

// Turns LastOsError into the calling thread's IoResult and resets LastOsError.
void MapOsError();

// Writes out an output stream's buffer: 105 on an input stream, 103 on any other.
RETURNS_BY_JUMP void FlushStream(TextStream& stream);

// Writes out and closes a stream; a standard handle stays open.
void CloseStream(TextStream& stream);
