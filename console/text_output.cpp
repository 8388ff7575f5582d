#include "console/text_output.h"

#include <cstring>

#include "base/run_error_numbers.h"

namespace {

constexpr char kBlank = ' ';
constexpr char kMinusSign = '-';
constexpr int kMaxDecimalDigits = 10;

// Appends the decimal digits of `magnitude`, most significant first, keeping at most `max`
// characters in dest.
void AppendDigits(std::uint32_t magnitude, ShortText& dest, int max) {
  char scratch[kMaxDecimalDigits];
  int count = 0;
  do {
    scratch[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = dest.length;
  while (count > 0 && length < max) dest.chars[length++] = scratch[--count];
  dest.length = static_cast<std::uint8_t>(length);
}

// Fills the buffer through `put(destination, count)` in pieces that fit, handing every full
// buffer to the OS first when more remains. Bytes that exactly fill the buffer stay in it.
template <class Put>
void FillBuffer(TextStream& stream, std::int32_t count, Put put) {
  std::int32_t room = stream.BufferSize - stream.BufferPos;
  while (count > room) {
    put(stream.Buffer + stream.BufferPos, room);
    stream.BufferPos += room;
    stream.TransferSlot(stream);
    count -= room;
    room = stream.BufferSize - stream.BufferPos;
  }
  put(stream.Buffer + stream.BufferPos, count);
  stream.BufferPos += count;
}

void WriteBuffered(TextStream& stream, const char* bytes, std::int32_t count) {
  FillBuffer(stream, count, [&bytes](char* destination, std::int32_t n) {
    CopyBytes(destination, bytes, static_cast<std::size_t>(n));
    bytes += n;
  });
}

void WriteBlanks(TextStream& stream, std::int32_t count) {
  FillBuffer(stream, count, [](char* destination, std::int32_t n) {
    std::memset(destination, kBlank, static_cast<std::size_t>(n));
  });
}

// True when the stream takes output now, else sets the code for the stream's mode (nothing
// while a code is pending).
bool CheckWritable(TextStream& stream) {
  if (IoResult != 0) return false;
  if (stream.Mode == ModeOutput) return true;
  IoResult = stream.Mode == ModeInput ? kIoNotOpenForOutput : kIoFileNotOpen;
  return false;
}

}  // namespace

namespace text_output {

bool WriteTextInPieces(std::int32_t width, TextStream& stream, const char* chars,
                       std::int32_t length) {
  if (!CheckWritable(stream)) return false;
  if (length < width) WriteBlanks(stream, width - length);
  if (length > 0) WriteBuffered(stream, chars, length);
  return true;
}

}  // namespace text_output

void Int32ToText(std::int32_t value, ShortText& dest, int max) {
  dest.length = 0;
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    if (max > 0) dest.chars[dest.length++] = kMinusSign;
    magnitude = 0u - magnitude;
  }
  AppendDigits(magnitude, dest, max);
}

void UInt32ToText(std::uint32_t value, ShortText& dest, int max) {
  dest.length = 0;
  AppendDigits(value, dest, max);
}

void WriteDynamicText(std::int32_t width, TextStream& stream, const DynamicText* text) {
  if (text == nullptr) {
    text_output::WriteText(width, stream, nullptr, 0);
  } else {
    text_output::WriteText(width, stream, text->data(), static_cast<std::int32_t>(text->size()));
  }
}

void WriteInt32(std::int32_t width, TextStream& stream, std::int32_t value) {
  if (IoResult != 0) return;
  ShortText digits;
  Int32ToText(value, digits, kMaxShortText);
  WriteShortText(width, stream, digits);
}

void WriteUInt32(std::int32_t width, TextStream& stream, std::uint32_t value) {
  if (IoResult != 0) return;
  ShortText digits;
  UInt32ToText(value, digits, kMaxShortText);
  WriteShortText(width, stream, digits);
}
