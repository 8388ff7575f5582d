// Line input over a stream whose refills come from a block of answers in memory, so that the
// OS is out of the measurement, against a plain line splitter that finds each LF with memchr.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/benchmarks.h"
#include "console/line_input.h"
#include "console/standard_streams.h"
#include "console/text_stream.h"

namespace {

constexpr std::string_view kFamily = "line_input";
constexpr std::string_view kCaseName = "typical_answers";
constexpr std::string_view kMemchrRole = "baseline_memchr";

// A session's worth of answers, line breaks of both kinds, an empty line and one answer longer
// than a short text holds; lone CRs are left out, since the baseline splits at LF alone.
constexpr std::string_view kShortAnswers[] = {
    "Ada Lovelace\r\n", "36\r\n", "2024\r\n", "thirty\n", " -5\r\n", "\r\n", "$FF\n", "\n",
};
constexpr std::size_t kLongAnswerLength = 300;
constexpr int kGroupsPerCycle = 64;
constexpr int kGroupsPerLongAnswer = 16;
// Two passes over the input cross its end once, where both readers start over.
constexpr int kCyclesChecked = 2;

std::string BuildInput() {
  std::string input;
  for (int group = 0; group < kGroupsPerCycle; ++group) {
    for (const std::string_view answer : kShortAnswers) input.append(answer);
    if (group % kGroupsPerLongAnswer == 0) input.append(kLongAnswerLength, 'x').append("\r\n");
  }
  return input;
}

std::size_t CountLines(std::string_view input) {
  std::size_t lines = 0;
  for (const char c : input) lines += c == '\n';
  return lines;
}

const std::string kInput = BuildInput();
const std::size_t kLinesPerCycle = CountLines(kInput);

// Where the next refill of the measured stream starts in kInput.
std::size_t input_next = 0;

// The measured stream's TransferSlot: the next piece of the input, as one OS read would deliver
// it. At the end it starts over, so that the input never ends.
void RefillFromMemory(TextStream& stream) {
  if (input_next == kInput.size()) input_next = 0;
  const std::size_t rest = kInput.size() - input_next;
  const std::size_t count = rest < kStreamBufferSize ? rest : kStreamBufferSize;
  std::memcpy(stream.Buffer, kInput.data() + input_next, count);
  input_next += count;
  stream.BufferEnd = static_cast<std::int32_t>(count);
  stream.BufferPos = 0;
}

TextStream& InputStream() {
  static TextStream stream;
  return stream;
}

void ResetInputStream() {
  TextStream& stream = InputStream();
  InitTextStream(stream, ShortText());
  stream.Mode = ModeInput;
  stream.TransferSlot = RefillFromMemory;
  input_next = 0;
}

// As the dialogue reads an answer.
void ReadOneLine(TextStream& stream, ShortText& answer) {
  ReadShortText(stream, answer, kMaxShortText);
  ReadLineEnd(stream);
}

// The baseline: the same lines straight from the input, each cut at its LF (and the CR before
// it), keeping what fits a short text.
std::size_t splitter_pos = 0;

[[gnu::noinline]] void SplitOneLine(ShortText& answer) {
  if (splitter_pos == kInput.size()) splitter_pos = 0;
  const char* start = kInput.data() + splitter_pos;
  const std::size_t rest = kInput.size() - splitter_pos;
  const auto* line_feed = static_cast<const char*>(std::memchr(start, '\n', rest));
  std::size_t length = line_feed == nullptr ? rest : static_cast<std::size_t>(line_feed - start);
  splitter_pos += line_feed == nullptr ? rest : length + 1;
  if (length > 0 && start[length - 1] == '\r') --length;
  const std::size_t kept = length < kMaxShortText ? length : kMaxShortText;
  std::memcpy(answer.chars, start, kept);
  answer.length = static_cast<std::uint8_t>(kept);
}

// Both readers must give the same answers, or the ratio would compare different work.
bool ReadersAgree() {
  ResetInputStream();
  splitter_pos = 0;
  for (std::size_t line = 0; line < kLinesPerCycle * kCyclesChecked; ++line) {
    ShortText ours;
    ShortText baseline;
    ReadOneLine(InputStream(), ours);
    SplitOneLine(baseline);
    if (ours.View() != baseline.View()) return false;
  }
  return IoResult == 0;
}

}  // namespace

bool RegisterLineInputBenchmarks() {
  RegisterMeasured(kFamily, kCaseName, kOursRole, [](benchmark::State& state) {
    ResetInputStream();
    TextStream& stream = InputStream();
    ShortText answer;
    for (auto _ : state) {
      ReadOneLine(stream, answer);
      benchmark::DoNotOptimize(answer);
    }
    if (IoResult != 0) {
      state.SkipWithError("the stream set IoResult");
      IoResult = 0;  // the later benchmarks need a clear code
    }
  });
  RegisterMeasured(kFamily, kCaseName, kMemchrRole, [](benchmark::State& state) {
    splitter_pos = 0;
    ShortText answer;
    for (auto _ : state) {
      SplitOneLine(answer);
      benchmark::DoNotOptimize(answer);
    }
  });
  return ReadersAgree();
}
