// The text stream record, its modes, the per-thread I/O result and the five standard streams.
#pragma once

#include <cstdint>

#include "platform/per_thread.h"
#include "platform/platform.h"

struct TextStream;

// An operation slot: a plain routine on the record; a slot that is none holds nullptr.
using StreamSlot = void (*)(TextStream& stream);

// Mode values. A Mode field may hold any value; these are the ones the operations recognise.
inline constexpr std::int32_t ModeClosed = 0xD7B0;
inline constexpr std::int32_t ModeInput = 0xD7B1;
inline constexpr std::int32_t ModeOutput = 0xD7B2;
inline constexpr std::int32_t ModeInOut = 0xD7B3;
inline constexpr std::int32_t ModeAppend = 0xD7B4;

inline constexpr platform::Handle InvalidHandle = platform::kInvalidHandle;
inline constexpr std::int32_t kStreamBufferSize = 256;
inline constexpr int kStreamNameSize = 256;

// The bytes that a text stream gives a meaning of its own. On input LF, CR LF and CR each end a
// line, and byte 26 (Ctrl+Z) ends all input; on output a line ends in CR LF.
inline constexpr char kLineFeed = 10;
inline constexpr char kCarriageReturn = 13;
inline constexpr char kEndOfInputByte = 26;

// A text of at most three characters: one length byte, then the characters.
struct LineEndText {
  std::uint8_t length;
  char chars[3];
};

// A buffered text stream bound to one OS handle. The record owns its buffer; records are never
// copied, every operation takes one by reference.
struct TextStream {
  platform::Handle Handle;
  std::int32_t Mode;
  std::int32_t BufferSize;
  std::int32_t BufferPos;  // input: next byte to hand out; output: bytes waiting
  std::int32_t BufferEnd;  // input: valid bytes from the last refill; output: 0
  char* Buffer;            // always InlineBuffer of the same record
  StreamSlot OpenSlot;
  StreamSlot TransferSlot;
  StreamSlot FlushSlot;
  StreamSlot CloseSlot;
  char Name[kStreamNameSize];  // zero-terminated
  LineEndText LineEnd;
  char InlineBuffer[kStreamBufferSize];
};

// The calling thread's I/O result: 0 when no failure is pending. Stream operations set it and
// never reset it; the I/O check reads and resets it.
extern constinit PER_THREAD PerThread<std::uint16_t> IoResult;

// The platform error code of the calling thread's last failed OS call of the console layer,
// held only until MapOsError turns it into an I/O result.
extern constinit PER_THREAD PerThread<std::int32_t> LastOsError;

// The calling thread's five standard stream records, in the order of the accessors below; they
// are reached in place, since the dialogue takes a stream for every single operation.
namespace standard_stream {
enum Index { kInput, kOutput, kError, kReport, kReportError, kCount };
}  // namespace standard_stream
extern constinit PER_THREAD PerThread<TextStream[standard_stream::kCount]> StandardStreamRecords;

// The calling thread's record of a standard stream. In a sanitized build the address leaves
// through a register the compiler knows nothing of: GCC 12's -fsanitize=null tests the address
// of a thread-local record against null with the flags of an earlier comparison, and may then
// take it for null. Elsewhere the compiler reaches the record at its fixed place.
inline TextStream& StandardStreamRecord(standard_stream::Index index) {
  TextStream* record = &StandardStreamRecords[index];
#if defined(__SANITIZE_ADDRESS__)
  asm("" : "+r"(record));
#endif
  return *record;
}

// The calling thread's standard streams.
inline TextStream& StandardInput() { return StandardStreamRecord(standard_stream::kInput); }
inline TextStream& StandardOutput() { return StandardStreamRecord(standard_stream::kOutput); }
inline TextStream& StandardError() { return StandardStreamRecord(standard_stream::kError); }
inline TextStream& ReportOutput() { return StandardStreamRecord(standard_stream::kReport); }
inline TextStream& ReportErrorOutput() {
  return StandardStreamRecord(standard_stream::kReportError);
}
