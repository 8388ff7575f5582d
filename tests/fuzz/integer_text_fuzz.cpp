// ParseInteger and TryParseInteger against a plain model of the integer rule, on any bytes. The
// model follows the rule step by step with a 64-bit accumulator, where the parser works in 32
// bits; any difference in value, stop position or result aborts, so that the fuzzer keeps the
// input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/texts.h"
#include "numtext/integer_text.h"

namespace {

struct Outcome {
  std::int32_t value;
  std::int32_t stop;
};

constexpr std::size_t kLongestText = kMaxShortText;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 16;
}

Outcome Failure(std::size_t position) { return {0, static_cast<std::int32_t>(position)}; }

// The rule with 1-based positions, as written: blanks, one sign, a base prefix, leading zeros
// (never the last character), then digits up to the end or a NUL.
Outcome ModelParse(std::string_view text) {
  if (text.size() > kLongestText) return Failure(kLongestText + 1);
  const std::size_t n = text.size();
  auto at = [&](std::size_t i) { return text[i - 1]; };
  std::size_t i = 1;
  bool negative = false;
  std::uint64_t base = 10;
  while (i <= n && (at(i) == ' ' || at(i) == '\t')) ++i;
  if (i <= n && at(i) == '-') {
    negative = true;
    ++i;
  } else if (i <= n && at(i) == '+') {
    ++i;
  }
  if (i <= n) {
    const char c = at(i);
    if (c == '$' || c == 'X' || c == 'x') {
      base = 16;
      ++i;
    } else if (c == '%') {
      base = 2;
      ++i;
    } else if (c == '&') {
      base = 8;
      ++i;
    } else if (c == '0' && i < n && (at(i + 1) == 'X' || at(i + 1) == 'x')) {
      base = 16;
      i += 2;
    }
  }
  while (i < n && at(i) == '0') ++i;
  if (i > n) return Failure(i);
  if (at(i) == '\0') return i >= 2 && at(i - 1) == '0' ? Outcome{0, 0} : Failure(i);
  const std::uint64_t limit = base != 10 ? 4294967295u : (negative ? 2147483648u : 2147483647u);
  std::uint64_t accumulator = 0;
  for (; i <= n && at(i) != '\0'; ++i) {
    const auto digit = static_cast<std::uint64_t>(DigitValue(at(i)));
    if (digit >= base || accumulator * base + digit > limit) return Failure(i);
    accumulator = accumulator * base + digit;
  }
  std::uint64_t pattern = negative ? (0x100000000u - accumulator) & 0xFFFFFFFFu : accumulator;
  const std::int64_t value = pattern >= 0x80000000u
                                 ? static_cast<std::int64_t>(pattern) - 0x100000000
                                 : static_cast<std::int64_t>(pattern);
  return {static_cast<std::int32_t>(value), 0};
}

[[noreturn]] void Differ(std::string_view text, const char* what, long long got, long long want) {
  std::fprintf(stderr, "integer rule: %s is %lld, the model says %lld, for %zu bytes:", what, got,
               want, text.size());
  for (const char c : text) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Outcome expected = ModelParse(text);

  std::int32_t stop = -1;
  const std::int32_t value = ParseInteger(text, stop);
  if (stop != expected.stop) Differ(text, "ParseInteger's stop position", stop, expected.stop);
  if (value != expected.value) Differ(text, "ParseInteger's value", value, expected.value);

  std::int32_t stored = 0x5A5A5A5A;
  const bool accepted = TryParseInteger(text, stored);
  if (accepted != (expected.stop == 0)) {
    Differ(text, "TryParseInteger's result", accepted, expected.stop == 0);
  }
  if (stored != expected.value) Differ(text, "TryParseInteger's value", stored, expected.value);
  return 0;
}
