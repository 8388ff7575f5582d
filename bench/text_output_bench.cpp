// Text output into a stream whose transfers only discard the buffer, so that the OS is out of
// the measurement, against memcpy of the same bytes into a plain buffer of the same size that
// is discarded at the same points.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "bench/benchmarks.h"
#include "console/standard_streams.h"
#include "console/text_output.h"
#include "console/text_stream.h"
#include "dialogue/dialogue_texts.h"

namespace {

constexpr std::string_view kFamily = "text_output";
constexpr std::string_view kMemcpyRole = "baseline_memcpy";
constexpr std::int32_t kNoFieldWidth = 0;
constexpr std::string_view kLineEnd = "\r\n";

// The dialogue's own texts and a typical answer, so that the sizes are those of a real run.
constexpr std::string_view kPrompt = BIRTHYEAR_NAME_PROMPT;
constexpr std::string_view kGreetingStart = BIRTHYEAR_GREETING_START;
constexpr std::string_view kName = "Ada";
constexpr std::string_view kGreetingMiddle = BIRTHYEAR_GREETING_MIDDLE;
constexpr std::int32_t kBirthYear = 1990;
constexpr std::string_view kBirthYearText = "1990";
constexpr std::int32_t kLongestInt32 = std::numeric_limits<std::int32_t>::min();
constexpr std::string_view kLongestInt32Text = "-2147483648";

// The bytes the slots have thrown away since the fixture was last reset.
std::int64_t discarded_bytes = 0;

// Both slots of the measured stream: what a transfer leaves behind, with no OS call.
void DiscardBuffer(TextStream& stream) {
  discarded_bytes += stream.BufferPos;
  stream.BufferPos = 0;
}

TextStream& OutputStream() {
  static TextStream stream;
  return stream;
}

void ResetOutputStream() {
  TextStream& stream = OutputStream();
  InitTextStream(stream, ShortText());
  stream.Mode = ModeOutput;
  stream.TransferSlot = DiscardBuffer;
  stream.FlushSlot = DiscardBuffer;
  discarded_bytes = 0;
}

// The baseline's stream: a buffer of the same size, filled and discarded the same way.
struct PlainBuffer {
  char bytes[kStreamBufferSize];
  std::int32_t pos;
};

PlainBuffer plain_buffer;

void ResetPlainBuffer() {
  plain_buffer.pos = 0;
  discarded_bytes = 0;
}

void DiscardPlainBuffer() {
  discarded_bytes += plain_buffer.pos;
  plain_buffer.pos = 0;
}

[[gnu::noinline]] void AppendPlain(std::string_view text) {
  const char* source = text.data();
  auto count = static_cast<std::int32_t>(text.size());
  std::int32_t room = kStreamBufferSize - plain_buffer.pos;
  while (count > room) {
    std::memcpy(plain_buffer.bytes + plain_buffer.pos, source, static_cast<std::size_t>(room));
    plain_buffer.pos += room;
    DiscardPlainBuffer();
    source += room;
    count -= room;
    room = kStreamBufferSize;
  }
  std::memcpy(plain_buffer.bytes + plain_buffer.pos, source, static_cast<std::size_t>(count));
  plain_buffer.pos += count;
}

[[gnu::noinline]] void EndPlainLine() {
  AppendPlain(kLineEnd);
  DiscardPlainBuffer();
}

// Fails the benchmark unless every iteration put `bytes_per_iteration` bytes through, so that a
// stream that refused its writes cannot pass for a fast one.
void CheckBytesWritten(benchmark::State& state, std::int32_t pending, std::size_t per_iteration) {
  const auto written = static_cast<std::int64_t>(state.iterations() * per_iteration);
  if (IoResult != 0) {
    state.SkipWithError("the stream set IoResult");
    IoResult = 0;  // the later benchmarks need a clear code
  } else if (discarded_bytes + pending != written) {
    state.SkipWithError("the stream did not take every byte");
  }
}

void RegisterOutputCase(std::string_view case_name, std::size_t bytes_per_iteration,
                        void (*ours)(TextStream& stream), void (*baseline)()) {
  RegisterMeasured(kFamily, case_name, kOursRole,
                   [ours, bytes_per_iteration](benchmark::State& state) {
                     ResetOutputStream();
                     TextStream& stream = OutputStream();
                     for (auto _ : state) {
                       ours(stream);
                       benchmark::ClobberMemory();
                     }
                     CheckBytesWritten(state, stream.BufferPos, bytes_per_iteration);
                   });
  RegisterMeasured(kFamily, case_name, kMemcpyRole,
                   [baseline, bytes_per_iteration](benchmark::State& state) {
                     ResetPlainBuffer();
                     for (auto _ : state) {
                       baseline();
                       benchmark::ClobberMemory();
                     }
                     CheckBytesWritten(state, plain_buffer.pos, bytes_per_iteration);
                   });
}

// WriteShortText takes a short text; making one is no part of writing it.
const ShortText kPromptText(kPrompt);
const ShortText kGreetingStartText(kGreetingStart);
const ShortText kNameText(kName);
const ShortText kGreetingMiddleText(kGreetingMiddle);

void WritePrompt(TextStream& stream) { WriteShortText(kNoFieldWidth, stream, kPromptText); }
void AppendPrompt() { AppendPlain(kPrompt); }

void WriteBirthYear(TextStream& stream) { WriteInt32(kNoFieldWidth, stream, kBirthYear); }
void AppendBirthYear() { AppendPlain(kBirthYearText); }

void WriteLongestInt32(TextStream& stream) { WriteInt32(kNoFieldWidth, stream, kLongestInt32); }
void AppendLongestInt32() { AppendPlain(kLongestInt32Text); }

void WriteBareLineEnd(TextStream& stream) { WriteLineEnd(stream); }
void AppendBareLineEnd() { EndPlainLine(); }

// The greeting, written as the dialogue writes it.
void WriteGreetingLine(TextStream& stream) {
  WriteShortText(kNoFieldWidth, stream, kGreetingStartText);
  WriteShortText(kNoFieldWidth, stream, kNameText);
  WriteShortText(kNoFieldWidth, stream, kGreetingMiddleText);
  WriteInt32(kNoFieldWidth, stream, kBirthYear);
  WriteLineEnd(stream);
}
void AppendGreetingLine() {
  AppendPlain(kGreetingStart);
  AppendPlain(kName);
  AppendPlain(kGreetingMiddle);
  AppendPlain(kBirthYearText);
  EndPlainLine();
}

}  // namespace

bool RegisterTextOutputBenchmarks() {
  RegisterOutputCase("short_text_prompt", kPrompt.size(), WritePrompt, AppendPrompt);
  RegisterOutputCase("int32_1990", kBirthYearText.size(), WriteBirthYear, AppendBirthYear);
  RegisterOutputCase("int32_min", kLongestInt32Text.size(), WriteLongestInt32, AppendLongestInt32);
  RegisterOutputCase("line_end", kLineEnd.size(), WriteBareLineEnd, AppendBareLineEnd);
  RegisterOutputCase("greeting_line",
                     kGreetingStart.size() + kName.size() + kGreetingMiddle.size() +
                         kBirthYearText.size() + kLineEnd.size(),
                     WriteGreetingLine, AppendGreetingLine);
  return true;
}
