// TryParseInteger on typical answers, against a loop that only folds the same bytes into a
// number and, for plain decimal texts, against std::from_chars.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/texts.h"
#include "bench/benchmarks.h"
#include "numtext/integer_text.h"

namespace {

constexpr std::string_view kFamily = "integer_text";
constexpr std::string_view kByteLoopRole = "baseline_byte_loop";
constexpr std::string_view kFromCharsRole = "baseline_from_chars";
constexpr std::uint32_t kDecimalBase = 10;
constexpr std::size_t kLongestParsedText = kMaxShortText;
constexpr std::string_view kLargestValue = "2147483647";

struct IntegerCase {
  std::string name;
  std::string text;
  // std::from_chars reads the text by the same rule (plain decimal digits, no blanks or prefix).
  bool plain_decimal;
};

// The longest text the parser reads: leading zeros, then the largest value.
std::string LongestAnswer() {
  std::string text(kLongestParsedText - kLargestValue.size(), '0');
  text.append(kLargestValue);
  return text;
}

std::vector<IntegerCase> Cases() {
  return {
      {"42", "42", true},
      {"blank_minus_5", " -5", false},
      {"dollar_FF", "$FF", false},
      {"2147483647", std::string(kLargestValue), true},
      {"255_chars", LongestAnswer(), true},
      {"thirty", "thirty", true},
  };
}

// Out of line like the routine it stands against, so that both loops pay one call.
[[gnu::noinline]] std::uint32_t FoldBytes(std::string_view text) {
  std::uint32_t value = 0;
  for (const char c : text) value = value * kDecimalBase + static_cast<unsigned char>(c - '0');
  return value;
}

[[gnu::noinline]] bool FromChars(std::string_view text, std::int32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The expected results keep the set-up honest: a case that parses differently from what its
// name says would measure something else.
bool ParsesAsNamed(const IntegerCase& c) {
  std::int32_t value = 0;
  const bool ours = TryParseInteger(c.text, value);
  if (!c.plain_decimal) return ours;
  std::int32_t reference = 0;
  return ours == FromChars(c.text, reference) && value == reference;
}

// The measured loop of every role: `read` takes the text anew in each pass (the compiler may
// assume nothing of it) and its result is kept, so that no pass can be left out.
template <class Read>
MeasuredLoop ReadEachPass(std::string text, Read read) {
  return [text = std::move(text), read](benchmark::State& state) {
    std::string_view view = text;
    for (auto _ : state) {
      benchmark::DoNotOptimize(view);
      auto result = read(view);
      benchmark::DoNotOptimize(result);
    }
  };
}

struct ParseResult {
  bool parsed;
  std::int32_t value;
};

}  // namespace

bool RegisterIntegerTextBenchmarks() {
  bool consistent = true;
  for (const IntegerCase& c : Cases()) {
    consistent = ParsesAsNamed(c) && consistent;
    RegisterMeasured(kFamily, c.name, kOursRole, ReadEachPass(c.text, [](std::string_view view) {
                       ParseResult result{};
                       result.parsed = TryParseInteger(view, result.value);
                       return result;
                     }));
    RegisterMeasured(kFamily, c.name, kByteLoopRole, ReadEachPass(c.text, FoldBytes));
    if (!c.plain_decimal) continue;
    RegisterMeasured(kFamily, c.name, kFromCharsRole,
                     ReadEachPass(c.text, [](std::string_view view) {
                       ParseResult result{};
                       result.parsed = FromChars(view, result.value);
                       return result;
                     }));
  }
  return consistent;
}
