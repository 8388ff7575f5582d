// Line input on any bytes, delivered in any read sizes through the scripted platform, against a
// plain reference line splitter that sees the whole input at once, the lines read as the
// dialogue reads them and step by step in turn. The lines, their end-of-input
// flags and the I/O result must agree whatever the refill boundaries; any difference aborts, so
// that the fuzzer keeps the input.
//
// Input layout: byte 0 gives the number n (0 to 7) of size bytes that follow; each size byte s
// makes one OS read deliver at most s + 1 bytes, the sizes taken in turn; with n = 0 every read
// delivers what the program asks for. The rest is the input itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/line_input.h"
#include "console/standard_streams.h"
#include "tests/fake_platform/fake_platform.h"

namespace {

constexpr std::size_t kMaxSizeBytes = 8;
constexpr std::size_t kLongestAnswer = kMaxShortText;
constexpr std::int32_t kRefillSize = kStreamBufferSize;

struct Line {
  std::string text;
  bool met_end;
  bool operator==(const Line&) const = default;
};

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// The lines as the rules give them: LF, CR LF or CR end a line, byte 26 ends the input, the
// first kLongestAnswer characters of a line count. A line that runs into the end of the input
// before its last counted character meets the end; the reads after the last line give the empty
// text.
std::vector<Line> ReferenceLines(std::string_view input) {
  const std::string_view data = input.substr(0, input.find('\x1a'));
  std::vector<Line> lines;
  std::size_t pos = 0;
  for (;;) {
    std::size_t stop = pos;
    while (stop < data.size() && !IsLineBreak(data[stop])) ++stop;
    const std::size_t length = stop - pos;
    const bool kept_whole = length < kLongestAnswer;
    lines.push_back({std::string(data.substr(pos, kept_whole ? length : kLongestAnswer)),
                     kept_whole && stop == data.size()});
    if (lines.back().met_end && lines.back().text.empty()) return lines;
    pos = stop;
    if (pos < data.size() && data[pos] == '\r') ++pos;
    if (pos < data.size() && data[pos] == '\n' && (pos == stop || data[stop] == '\r')) ++pos;
  }
}

// Splits the input into the OS reads of the scripted platform.
void ScriptReads(std::string_view input, const std::vector<std::size_t>& sizes) {
  std::size_t next = 0;
  while (!input.empty()) {
    const std::size_t size = sizes.empty() ? input.size() : sizes[next++ % sizes.size()];
    fake_platform::Fake().read_replies.push_back({std::string(input.substr(0, size))});
    input.remove_prefix(size < input.size() ? size : input.size());
  }
}

[[noreturn]] void Differ(std::size_t index, const Line& got, const Line& want) {
  std::fprintf(stderr, "line %zu: read %zu bytes (end %d), the reference has %zu bytes (end %d)\n",
               index, got.text.size(), got.met_end, want.text.size(), want.met_end);
  std::abort();
}

[[noreturn]] void Fail(const char* what, std::size_t index) {
  std::fprintf(stderr, "line %zu: %s\n", index, what);
  std::abort();
}

// Each line is read as the dialogue reads an answer.
Line ReadOneLine(TextStream& in, std::size_t index) {
  ShortText text("stale");
  constexpr auto kMax = static_cast<std::int32_t>(kLongestAnswer);
  ReadShortText(in, text, kMax);
  if (IoResult != 0) Fail("ReadShortText set IoResult", index);
  const Line line{std::string(text.View()), ReadMetEndOfInput()};
  ReadLineEnd(in);
  if (IoResult != 0) Fail("ReadLineEnd set IoResult", index);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty()) return 0;
  const std::size_t size_bytes = static_cast<unsigned char>(bytes[0]) % kMaxSizeBytes;
  if (bytes.size() < 1 + size_bytes) return 0;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 1; i <= size_bytes; ++i) {
    sizes.push_back(static_cast<unsigned char>(bytes[i]) + std::size_t{1});
  }
  const std::string_view input = bytes.substr(1 + size_bytes);

  fake_platform::Reset();
  OpenStandardStreams();
  IoResult = 0;
  LastOsError = 0;
  ScriptReads(input, sizes);
  TextStream& in = StandardInput();

  const std::vector<Line> expected = ReferenceLines(input);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Line got = ReadOneLine(in, i);
    if (!(got == expected[i])) Differ(i, got, expected[i]);
  }
  // Once the input has ended, it stays ended.
  const Line after = ReadOneLine(in, expected.size());
  if (!(after == expected.back())) Differ(expected.size(), after, expected.back());
  for (const fake_platform::Call& read : fake_platform::Fake().reads) {
    if (read.requested != kRefillSize) Fail("a refill asked for other than a whole buffer", 0);
  }
  return 0;
}
