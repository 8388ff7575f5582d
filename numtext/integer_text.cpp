#include "numtext/integer_text.h"

#include <cstddef>

namespace {

// Answers come from short texts; anything longer is refused unread, so the parse never has to
// copy or even touch a text beyond this length.
constexpr std::size_t kMaxParsedLength = 255;
constexpr std::int32_t kTooLongStop = 256;
constexpr std::int32_t kSuccessStop = 0;

constexpr char kBlank = ' ';
constexpr char kTab = '\t';
constexpr char kNul = '\0';
constexpr char kMinusSign = '-';
constexpr char kPlusSign = '+';
constexpr char kZero = '0';

// A character that is a digit of no base.
constexpr std::uint32_t kNoDigit = 16;
constexpr std::uint32_t kFirstLetterDigit = 10;

constexpr std::uint32_t kDecimalLimit = 2147483647u;
constexpr std::uint32_t kNegativeDecimalLimit = 2147483648u;
// The other bases read a 32-bit pattern, so any value that fits 32 bits is taken.
constexpr std::uint32_t kPatternLimit = 4294967295u;

// A base, the largest value its digits may reach, and the largest accumulator that can take one
// more digit within 32 bits. The digit loop reads all three from one record.
struct Radix {
  std::uint32_t base;
  std::uint32_t limit;
  std::uint32_t most_before_shift;
};

constexpr Radix MakeRadix(std::uint32_t base, std::uint32_t limit) {
  return {base, limit, kPatternLimit / base};
}

constexpr Radix kBinary = MakeRadix(2, kPatternLimit);
constexpr Radix kOctal = MakeRadix(8, kPatternLimit);
constexpr Radix kHexadecimal = MakeRadix(16, kPatternLimit);
constexpr Radix kDecimal = MakeRadix(10, kDecimalLimit);
constexpr Radix kNegativeDecimal = MakeRadix(10, kNegativeDecimalLimit);

enum class Sign { kPlus, kMinus };

// The text as the parse walks it. Positions are 1-based, the numbering that the stop position
// reports.
struct Scan {
  const char* first;
  const char* at;
  const char* end;

  bool InText() const { return at < end; }
  bool BeforeLast() const { return end - at > 1; }
  char Current() const { return *at; }
  std::int32_t Position() const { return static_cast<std::int32_t>(at - first) + 1; }
};

void SkipBlanks(Scan& scan) {
  while (scan.InText() && (scan.Current() == kBlank || scan.Current() == kTab)) ++scan.at;
}

Sign TakeSign(Scan& scan) {
  if (!scan.InText()) return Sign::kPlus;
  const char c = scan.Current();
  if (c == kMinusSign) {
    ++scan.at;
    return Sign::kMinus;
  }
  if (c == kPlusSign) ++scan.at;
  return Sign::kPlus;
}

bool IsLetterX(char c) { return c == 'x' || c == 'X'; }

// Returns the base that a prefix at the current position selects and steps over the prefix;
// nullptr where there is none, for decimal, whose limit depends on the sign. '0x' is a prefix
// only here, right after the blanks and the sign; a '0' without an x after it is an ordinary
// decimal digit, never the mark of an octal number.
const Radix* TakeBasePrefix(Scan& scan) {
  if (!scan.InText()) return nullptr;
  const char c = scan.Current();
  if (c == '$' || IsLetterX(c)) {
    ++scan.at;
    return &kHexadecimal;
  }
  if (c == '%') {
    ++scan.at;
    return &kBinary;
  }
  if (c == '&') {
    ++scan.at;
    return &kOctal;
  }
  if (c == kZero && scan.BeforeLast() && IsLetterX(scan.at[1])) {
    scan.at += 2;
    return &kHexadecimal;
  }
  return nullptr;
}

// The last character is never skipped, so that the text '0' keeps its one digit.
void SkipLeadingZeros(Scan& scan) {
  if (!scan.InText() || scan.Current() != kZero) return;
  const char* last = scan.end - 1;
  while (scan.at < last && scan.Current() == kZero) ++scan.at;
}

// A NUL where the first digit belongs ends a number only when a leading zero was skipped just
// before it ('0' NUL is zero); after anything else there is no digit at all.
bool DigitsStartHere(const Scan& scan) {
  if (!scan.InText()) return false;
  if (scan.Current() != kNul) return true;
  return scan.at > scan.first && scan.at[-1] == kZero;
}

constexpr std::uint32_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A') + kFirstLetterDigit;
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a') + kFirstLetterDigit;
  return kNoDigit;
}

// What the digit loop makes of a character, looked up in one step: its digit value, kNoDigit,
// or, for a NUL, the mark that the digits end there. Both marks are at least any base.
constexpr std::uint32_t kEndOfDigits = kNoDigit + 1;

struct DigitTable {
  std::uint8_t entries[256];

  constexpr DigitTable() : entries() {
    for (int c = 0; c < 256; ++c) entries[c] = DigitValue(static_cast<char>(c));
    entries[static_cast<unsigned char>(kNul)] = kEndOfDigits;
  }
};

constexpr DigitTable kDigitTable;

std::uint32_t DigitEntry(char c) { return kDigitTable.entries[static_cast<unsigned char>(c)]; }

const Radix& DecimalFor(Sign sign) { return sign == Sign::kMinus ? kNegativeDecimal : kDecimal; }

// True when accumulator × base + digit would pass `limit`, decided in 32 bits: the first test
// catches a product that would wrap, the second compares the true product without adding
// (limit ≥ 2^31 - 1 and digit < 16, so limit - digit cannot wrap).
bool WouldPassLimit(std::uint32_t accumulator, const Radix& radix, std::uint32_t digit) {
  return accumulator > radix.most_before_shift || accumulator * radix.base > radix.limit - digit;
}

// The accumulator is a 32-bit pattern: a minus sign negates it modulo 2^32, and the result is
// that pattern read as two's complement ('$FFFFFFFF' is -1, '-$FFFFFFFF' is 1).
std::int32_t SignedValue(std::uint32_t accumulator, Sign sign) {
  const std::uint32_t pattern = sign == Sign::kMinus ? 0u - accumulator : accumulator;
  return static_cast<std::int32_t>(pattern);
}

std::int32_t Fail(std::int32_t position, std::int32_t& stop) {
  stop = position;
  return 0;
}

}  // namespace

std::int32_t ParseInteger(std::string_view text, std::int32_t& stop) {
  // No answer is ever longer. Unmarked, the compiler sets up this failure's value and position
  // on every call, ahead of the test.
  if (text.size() > kMaxParsedLength) [[unlikely]] {
    return Fail(kTooLongStop, stop);
  }
  Scan scan{text.data(), text.data(), text.data() + text.size()};
  SkipBlanks(scan);
  // A text of blanks alone has no digits.
  if (!scan.InText()) return Fail(scan.Position(), stop);
  const Sign sign = TakeSign(scan);
  const Radix* prefixed = TakeBasePrefix(scan);
  SkipLeadingZeros(scan);
  if (!DigitsStartHere(scan)) return Fail(scan.Position(), stop);

  const Radix& radix = prefixed != nullptr ? *prefixed : DecimalFor(sign);
  std::uint32_t accumulator = 0;
  // A NUL ends the digits as the end of the text does; what follows it is never looked at.
  for (; scan.InText(); ++scan.at) {
    const std::uint32_t digit = DigitEntry(scan.Current());
    if (digit >= radix.base) {
      if (digit == kEndOfDigits) break;
      return Fail(scan.Position(), stop);
    }
    if (WouldPassLimit(accumulator, radix, digit)) return Fail(scan.Position(), stop);
    accumulator = accumulator * radix.base + digit;
  }
  stop = kSuccessStop;
  return SignedValue(accumulator, sign);
}
