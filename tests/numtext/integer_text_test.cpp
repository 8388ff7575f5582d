/*
 * Checks what ParseInteger and TryParseInteger return and write, for texts they accept and texts
 * they refuse. Two tables of fixed texts go through one checking helper that calls both functions.
 * A third test gives the parse a text whose later characters lie in poisoned memory, which shows
 * how far it reads. The last test feeds random texts from a seeded generator to the parse and to a
 * slower reference written here, and compares value and stop position. Throughout, stop 0 means
 * accepted, and any other stop is the 1-based position of the character that decided the refusal.
 */
#include "numtext/integer_text.h"

#include <gtest/gtest.h>
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
// The mingw compilers have no sanitizer and no header of it: poisoning does nothing there, as
// it does in any build without AddressSanitizer.
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"

namespace {

using namespace std::string_literals;

constexpr std::size_t kMaxParsed = kMaxShortText;  // the longest text the parse reads
constexpr std::int32_t kLastPosition = kMaxShortText;
// A text over the length limit gets this stop whatever it holds. A text of exactly the longest
// length that runs out before any digit gets the same number, since its end lies one past the last
// position.
constexpr std::int32_t kTooLongStop = kLastPosition + 1;
// Stored into the outputs before each call, to see that every call writes them.
constexpr std::int32_t kUnwritten = 0x5A5A5A5A;
constexpr std::size_t kLongestRunShownWhole = 6;

// The text as a reader can see it in a failure message: control and high bytes escaped, long
// runs of one character folded into a count.
std::string Visible(std::string_view text) {
  std::string shown;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = 1;
    while (i + run < text.size() && text[i + run] == text[i]) ++run;
    // Without this conversion a high byte could be a negative char, and the hex format below would
    // print it sign-extended instead of as two digits.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The longest form is an escape such as \xFF, four characters and the terminating NUL.
    char one[8];
    if (c == '\t') {
      std::snprintf(one, sizeof one, "\\t");
    } else if (c >= 0x20 && c < 0x7F && c != '\\') {
      // The backslash is left out of the plain characters and shown as \x5C, so a backslash in the
      // output can only begin an escape.
      std::snprintf(one, sizeof one, "%c", c);
    } else {
      std::snprintf(one, sizeof one, "\\x%02X", c);
    }
    // Seven zeros become {7 x 0}, while six are still written out.
    if (run > kLongestRunShownWhole) {
      shown += "{" + std::to_string(run) + " x " + one + "}";
    } else {
      for (std::size_t k = 0; k < run; ++k) shown += one;
    }
    i += run;
  }
  return shown;
}

// One text with the result both functions must give. A refused text has value 0 and a stop of at
// least 1. The text is a std::string so that it can hold NUL characters.
struct Row {
  const char* label;
  std::string text;
  bool accepted;
  std::int32_t value;
  std::int32_t stop;
};

// Both functions must agree on the value, and TryParseInteger must write 0 to its output on
// refusal instead of leaving it alone. Only ParseInteger reports where it stopped.
void ExpectRow(const Row& row) {
  SCOPED_TRACE(testing::Message() << row.label << ": text '" << Visible(row.text) << "' ("
                                  << row.text.size() << " characters)");
  std::int32_t stop = kUnwritten;
  EXPECT_EQ(ParseInteger(row.text, stop), row.value);
  EXPECT_EQ(stop, row.stop);
  std::int32_t value = kUnwritten;
  EXPECT_EQ(TryParseInteger(row.text, value), row.accepted);
  EXPECT_EQ(value, row.value);
}

std::string Repeat(std::size_t count, char c) { return std::string(count, c); }

TEST(IntegerTextTest, RuleCases) {
  // A text that ends too early stops one past its end, so the empty text gives 1 and "0x" gives 3.
  // Overflow stops at the digit that first passes the limit: eleven nines stop at 10, because nine
  // nines still fit and the tenth does not. Texts with a NUL need the s suffix, or the string
  // would end at the NUL.
  const std::vector<Row> rows = {
      {"empty", "", false, 0, 1},
      {"one blank", " ", false, 0, 2},
      {"minus alone", "-", false, 0, 2},
      {"plus alone", "+", false, 0, 2},
      {"plus sign", "+5", true, 5, 0},
      {"leading blank", " 42", true, 42, 0},
      {"leading tab", "\t42", true, 42, 0},
      {"trailing blank", "42 ", false, 0, 3},
      {"blank then minus", " -5", true, -5, 0},
      {"blank after sign", "- 5", false, 0, 2},
      {"two minus signs", "--5", false, 0, 2},
      {"0x prefix", "0x1F", true, 31, 0},
      {"0X prefix, mixed case digits", "0X1f", true, 31, 0},
      {"x prefix", "x1F", true, 31, 0},
      {"minus and 0x", "-0x10", true, -16, 0},
      {"dollar, lower case", "$ff", true, 255, 0},
      {"dollar, mixed case", "$aB", true, 171, 0},
      {"percent", "%101", true, 5, 0},
      {"ampersand", "&17", true, 15, 0},
      {"8 is no octal digit", "&8", false, 0, 2},
      {"leading zeros are decimal", "007", true, 7, 0},
      {"zero", "0", true, 0, 0},
      {"minus zero", "-0", true, 0, 0},
      {"0x without digits", "0x", false, 0, 3},
      {"dollar without digits", "$", false, 0, 2},
      {"0x after a leading zero", "00x1F", false, 0, 3},
      {"decimal maximum", "2147483647", true, 2147483647, 0},
      {"decimal maximum + 1", "2147483648", false, 0, 10},
      {"decimal minimum", "-2147483648", true, -2147483647 - 1, 0},
      {"decimal minimum - 1", "-2147483649", false, 0, 11},
      {"decimal 2^32 - 1", "4294967295", false, 0, 10},
      {"eleven nines", "99999999999", false, 0, 10},
      {"letters after digits", "12abc", false, 0, 3},
      {"hex digit in decimal", "1A", false, 0, 2},
      {"exponent", "1e3", false, 0, 2},
      {"decimal point", "3.0", false, 0, 2},
      {"hex all ones", "$FFFFFFFF", true, -1, 0},
      {"hex sign bit", "$80000000", true, -2147483647 - 1, 0},
      {"minus hex all ones", "-$FFFFFFFF", true, 1, 0},
      {"hex 2^32", "$100000000", false, 0, 10},
      {"octal all ones", "&37777777777", true, -1, 0},
      {"octal 2^32", "&40000000000", false, 0, 12},
      {"32 binary ones", "%" + Repeat(32, '1'), true, -1, 0},
      {"33 binary ones", "%" + Repeat(33, '1'), false, 0, 34},
      {"zero, NUL", "0\0"s, true, 0, 0},
      {"NUL ends the digits", "12\0xyz"s, true, 12, 0},
      {"NUL alone", "\0"s, false, 0, 1},
      {"dollar, NUL", "$\0"s, false, 0, 2},
      {"longest text, zeros then maximum", Repeat(kMaxParsed - 10, '0') + "2147483647", true,
       2147483647, 0},
      {"longest text of ones", Repeat(kMaxParsed, '1'), false, 0, 11},
      {"one one too many", Repeat(kMaxParsed + 1, '1'), false, 0, kTooLongStop},
      {"longest text of blanks", Repeat(kMaxParsed, ' '), false, 0, kTooLongStop},
  };
  for (const Row& row : rows) ExpectRow(row);
}

TEST(IntegerTextTest, PrefixSignAndNulCombinations) {
  // "&77777777777" guards the overflow test: ten sevens make 2^30 - 1, and the eleventh gives 2^33
  // - 1, which wraps in 32 bits to 4294967295. That is larger than the value before, so a check
  // for a shrinking value would miss it. Some literals are split in two so that the digits after
  // \0 or \xA0 do not become part of the escape.
  const std::vector<Row> rows = {
      {"minus dollar one", "-$1", true, -1, 0},
      {"minus hex sign bit", "-$80000000", true, -2147483647 - 1, 0},
      {"minus octal all ones", "-&37777777777", true, 1, 0},
      {"minus 0X, blanks and tabs first", " \t \t-0X1f", true, -31, 0},
      {"plus x", "+x10", true, 16, 0},
      {"x alone", "x", false, 0, 2},
      {"X alone", "X", false, 0, 2},
      {"0X alone", "0X", false, 0, 3},
      {"x, NUL", "x\0"s, false, 0, 2},
      {"0x, NUL", "0x\0"s, false, 0, 3},
      {"0x0, NUL: a zero was skipped", "0x0\0"s, true, 0, 0},
      {"dollar zero, NUL", "$0\0"s, true, 0, 0},
      {"zeros, NUL", "000\0"s, true, 0, 0},
      {"minus zero, NUL", "-0\0"s, true, 0, 0},
      {"minus, NUL", "-\0"s, false, 0, 2},
      {"blank, NUL", " \0"s, false, 0, 2},
      {"digit, NUL, digits",
       "1\0"s
       "23",
       true, 1, 0},
      {"digits, NUL, bad text",
       "7\0"s
       "$$ -x",
       true, 7, 0},
      {"plus minus", "+-5", false, 0, 2},
      {"minus plus", "-+5", false, 0, 2},
      {"two prefixes", "$$1", false, 0, 2},
      {"prefix after a zero", "0$1", false, 0, 2},
      {"blank after the prefix", "$ 1", false, 0, 2},
      {"0x after a dollar", "$0x1", false, 0, 3},
      {"zero then x at the end", "10x", false, 0, 3},
      {"CR is not a blank", "\r5", false, 0, 1},
      {"LF is not a blank", "\n5", false, 0, 1},
      {"code 160 is not a blank", " \xA0"s + "5", false, 0, 2},
      {"high byte", "\xFF", false, 0, 1},
      {"letter past f", "$fg", false, 0, 3},
      {"9 is no octal digit", "&79", false, 0, 3},
      {"2 is no binary digit", "%102", false, 0, 4},
      {"hex leading zero then 8 digits", "$0FFFFFFFF", true, -1, 0},
      {"hex ninth digit", "$FFFFFFFF0", false, 0, 10},
      {"octal 11 digits passing in the product", "&77777777777", false, 0, 12},
      {"decimal 2^32", "4294967296", false, 0, 10},
      {"minus decimal 2^32 - 1", "-4294967295", false, 0, 11},
      {"minus with leading zeros at the minimum", "-000002147483648", true, -2147483647 - 1, 0},
      {"binary past 32 digits of zeros", "%" + Repeat(40, '0') + Repeat(32, '1'), true, -1, 0},
      {"binary sign bit after 200 zeros", "%" + Repeat(200, '0') + "1" + Repeat(31, '0'), true,
       -2147483647 - 1, 0},
      {"longest text of zeros", Repeat(kMaxParsed, '0'), true, 0, 0},
      {"blanks, then a digit as the last", Repeat(kMaxParsed - 1, ' ') + "7", true, 7, 0},
      {"longest text, minus at the minimum", "-" + Repeat(kMaxParsed - 11, '0') + "2147483648",
       true, -2147483647 - 1, 0},
      {"longest text, passing the limit at the last", Repeat(kMaxParsed - 10, '0') + "2147483648",
       false, 0, kLastPosition},
      {"longest text, bad last character", Repeat(kMaxParsed - 2, '0') + "1z", false, 0,
       kLastPosition},
      {"one character too many that would be valid", Repeat(kMaxParsed, '0') + "1", false, 0,
       kTooLongStop},
      {"long text of NULs", Repeat(300, '\0'), false, 0, kTooLongStop},
  };
  for (const Row& row : rows) ExpectRow(row);
}

// Places the characters the parse may examine at the end of an addressable area and poisons
// the rest of `length`, so that under AddressSanitizer a read of any later character stops the
// test. In a build without the sanitizer it checks only the results.
class PoisonedTail {
 public:
  // `examined` is what the parse may read; `length` is the length the view claims, which may be
  // far greater.
  PoisonedTail(std::string_view examined, std::size_t length) : length_(length) {
    // Places the end of the examined characters on an 8-byte boundary, the unit in which
    // AddressSanitizer tracks memory, so the poison begins at the very next byte. For 3 characters
    // the gap is 5: the text starts at offset 13 and the tail at 16.
    const std::size_t gap = (kGranule - examined.size() % kGranule) % kGranule;
    start_ = storage_ + kGranule + gap;
    // The fill and the copy must come before the poisoning, since writing to poisoned bytes would
    // itself be reported. The filler is a digit, so without the sanitizer a parse that runs on
    // finds more number and may give a wrong result.
    std::fill(storage_, storage_ + sizeof storage_, '1');
    std::copy(examined.begin(), examined.end(), start_);
    char* const tail = start_ + examined.size();
    ASAN_POISON_MEMORY_REGION(tail, static_cast<std::size_t>(storage_ + sizeof storage_ - tail));
  }
  // Poison set by hand does not end with the object, so it is lifted before the memory goes back
  // for other use.
  ~PoisonedTail() { ASAN_UNPOISON_MEMORY_REGION(storage_, sizeof storage_); }
  // A copy would keep start_ pointing into the other object's storage.
  PoisonedTail(const PoisonedTail&) = delete;
  PoisonedTail& operator=(const PoisonedTail&) = delete;

  // Building the view reads no character, so it may span the poisoned bytes.
  std::string_view Text() const { return {start_, length_}; }

 private:
  static constexpr std::size_t kGranule = 8;
  // Must hold the leading granule, a gap of up to 7 and the longest claimed text: 8 + 7 + 600 is
  // 615.
  static constexpr std::size_t kStorage = 640;
  // The gap is computed from offsets, which match address boundaries only if the storage itself is
  // aligned.
  alignas(kGranule) char storage_[kStorage];
  char* start_;
  std::size_t length_;
};

TEST(IntegerTextTest, ReadsNothingPastTheDecidingCharacter) {
  struct Case {
    const char* label;
    std::string examined;
    std::size_t length;
    std::int32_t value;
    std::int32_t stop;
  };
  // The last two cases have nothing examined, so their whole text is poisoned: the parse must
  // refuse them by length before it looks at a character.
  const std::vector<Case> cases = {
      {"digits, NUL", "12\0"s, 12, 12, 0},
      {"zero, NUL", "0\0"s, 12, 0, 0},
      {"dollar, NUL", "$\0"s, 12, 0, 2},
      {"failing letter", "12x", 12, 0, 3},
      {"failing sign", "--", 12, 0, 2},
      {"digit passing the limit", "2147483648", 12, 0, 10},
      {"text longer than the longest", "", kMaxParsed + 1, 0, kTooLongStop},
      {"much longer text", "", 600, 0, kTooLongStop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << ": examined '" << Visible(c.examined) << "'");
    const auto text = std::make_unique<PoisonedTail>(c.examined, c.length);
    std::int32_t stop = kUnwritten;
    EXPECT_EQ(ParseInteger(text->Text(), stop), c.value);
    EXPECT_EQ(stop, c.stop);
  }
}

// Equality covers the stop as well, so refusing a text at the wrong position counts as a mismatch.
struct Outcome {
  std::int32_t value;
  std::int32_t stop;
  bool operator==(const Outcome&) const = default;
};

// The rule written out plainly over 0-based indices, with digits found by lookup and a 64-bit
// accumulator that is compared with the limit after each digit, so it never needs more than 36
// bits and the limit test needs no care about wrapping.
Outcome ReferenceParse(std::string_view text) {
  if (text.size() > kMaxParsed) return {0, kTooLongStop};
  const std::size_t n = text.size();
  // Turns an index into a 1-based stop. Index n, the end of the text, is allowed and gives n + 1.
  const auto fail_at = [](std::size_t index) { return Outcome{0, static_cast<int>(index + 1)}; };
  std::size_t i = 0;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // Takes one sign at most. In "--5" the second minus is left for the digit loop, which refuses it
  // at stop 2.
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t base = 10;
  if (i < n) {
    const char c = text[i];
    // In "00x1F" the character after the first zero is no x, so the base stays 10 and the x fails
    // later, at stop 3.
    const bool x_next = i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X');
    if (c == '$' || c == 'x' || c == 'X') {
      base = 16;
      i += 1;
    } else if (c == '%') {
      base = 2;
      i += 1;
    } else if (c == '&') {
      base = 8;
      i += 1;
    } else if (c == '0' && x_next) {
      base = 16;
      i += 2;
    }
  }
  while (i + 1 < n && text[i] == '0') ++i;
  // The loop above leaves the last character in place even if it is a zero, so "0" still has a
  // digit to parse. Getting here with nothing left means there was no digit at all, as in "$".
  if (i >= n) return fail_at(i);
  // A NUL right after a skipped zero ends a valid 0, as in "$0" and NUL; after a sign, blank or
  // prefix it is refused. The test of i keeps a leading NUL from reading before the text.
  if (text[i] == '\0') return i > 0 && text[i - 1] == '0' ? Outcome{0, 0} : fail_at(i);
  // Decimal limits depend on the sign. The other bases allow any 32-bit pattern, with or without a
  // minus.
  const std::int64_t limit = base != 10 ? 4294967295 : negative ? 2147483648 : 2147483647;
  const std::string_view digits = "0123456789abcdef";
  std::int64_t value = 0;
  for (; i < n && text[i] != '\0'; ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const std::size_t digit = digits.find(lower);
    // Covers characters that are no digit and digits too large for the base, such as 8 in octal.
    if (digit == std::string_view::npos || static_cast<std::int64_t>(digit) >= base) {
      return fail_at(i);
    }
    value = value * base + static_cast<std::int64_t>(digit);
    if (value > limit) return fail_at(i);
  }
  const std::int64_t signed_value = negative ? -value : value;
  // The unsigned step reduces modulo 2^32: 4294967295 becomes -1, and with a minus it becomes 1.
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(signed_value)), 0};
}

// All draws advance one random state, so adding, removing or reordering a draw changes every text
// after it.
class TextGenerator {
 public:
  explicit TextGenerator(std::uint32_t seed) : random_(seed) {}

  // Any short string over characters that mean something to the rule, and some that do not;
  // now and then behind a run long enough to bring it near the length limit.
  std::string Free() {
    // Each digit stands here three times or more, so digits are drawn more often than most other
    // characters. The suffix keeps the two NULs in the string.
    static const std::string kAlphabet =
        "0123456789012345678901234567890011+-$xX%&  \t\0\0"s
        "aAbBcdeEfFgGxz.\r\n\xA0\xFF";
    std::string text;
    // The run is from 19 below the limit to 1 above it, and up to 14 characters follow, so texts
    // fall on both sides of the limit.
    if (Chance(kLongRunOdds)) text = Repeat(Between(kLongRunShortest, kLongRunLongest), RunChar());
    const std::size_t length = Between(0, kFreeLongest);
    for (std::size_t k = 0; k < length; ++k) text += kAlphabet[Between(0, kAlphabet.size() - 1)];
    return text;
  }

  // Blanks, a sign, a prefix and a digit string of the prefix's base, often a value next to a
  // limit, so that the overflow tests are met in every base.
  std::string NumberShaped() {
    // The empty prefix is listed twice to give decimal a larger share.
    static const std::vector<std::string> kPrefixes = {"", "", "$", "x", "X", "0x", "0X", "%", "&"};
    static const std::vector<std::string> kSigns = {"", "-", "+"};
    std::string text = Repeat(Between(0, 2), ' ');
    text += kSigns[Between(0, kSigns.size() - 1)];
    const std::string& prefix = kPrefixes[Between(0, kPrefixes.size() - 1)];
    text += prefix + Repeat(Between(0, 3), '0');
    const unsigned base = BaseOf(prefix);
    if (Chance(2)) {
      const std::uint64_t near = kNearLimits[Between(0, std::size(kNearLimits) - 1)];
      // Gives a value from 20 below to 20 above the limit. Above 4294967295 it no longer fits 32
      // bits, hence the 64-bit type.
      text += InBase(near + Between(0, 2 * kNearSpread) - kNearSpread, base);
    } else {
      // Up to 36 digits, enough to pass 32 bits even in binary; 0 leaves a sign or prefix with no
      // digits of its own.
      const std::size_t length = Between(0, kShapedLongest);
      // Base 16 draws from both cases of the letter digits.
      const std::size_t choices = base == 16 ? std::strlen(kDigitChars) : base;
      for (std::size_t k = 0; k < length; ++k) text += kDigitChars[Between(0, choices - 1)];
    }
    // One text in eight gets an extra character: a NUL, which should end the number, or a hex
    // digit, which may be wrong for the base or push the value over the limit.
    if (Chance(8)) text += Chance(2) ? "\0"s : std::string(1, kDigitChars[Between(0, 15)]);
    return text;
  }

 private:
  static constexpr std::size_t kLongRunOdds = 16;
  static constexpr std::size_t kLongRunShortest = kMaxParsed - 19;
  static constexpr std::size_t kLongRunLongest = kMaxParsed + 1;
  static constexpr std::size_t kFreeLongest = 14;
  static constexpr std::size_t kShapedLongest = 36;
  static constexpr std::uint64_t kNearSpread = 20;
  static constexpr std::uint64_t kNearLimits[] = {2147483647, 2147483648, 4294967295};
  // The order matters: for the first 16 characters the index is the digit's value, which InBase
  // and the draws by base rely on.
  static constexpr const char* kDigitChars = "0123456789abcdefABCDEF";

  std::size_t Between(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }
  // True once in `odds` draws on average; `odds` must be at least 1, or the range is invalid.
  bool Chance(std::size_t odds) { return Between(1, odds) == 1; }
  char RunChar() { return "0 \t1"[Between(0, 3)]; }

  // Any prefix not named here counts as hexadecimal, so a new one in another base needs its own
  // line.
  static unsigned BaseOf(const std::string& prefix) {
    if (prefix.empty()) return 10;
    if (prefix == "%") return 2;
    if (prefix == "&") return 8;
    return 16;
  }
  // Digits come out lowest first and are put in front. The loop runs at least once, so 0 gives "0"
  // and not an empty string.
  static std::string InBase(std::uint64_t value, unsigned base) {
    std::string digits;
    do {
      digits.insert(digits.begin(), kDigitChars[value % base]);
      value /= base;
    } while (value != 0);
    return digits;
  }

  std::mt19937 random_;
};

TEST(IntegerTextTest, AgreesWithA64BitReference) {
  constexpr std::uint32_t kSeed = 20240611;
  constexpr int kTextsPerShape = 200000;
  constexpr int kMismatchesShown = 10;
  TextGenerator generator(kSeed);
  int mismatches = 0;
  int accepted = 0;
  for (int k = 0; k < 2 * kTextsPerShape; ++k) {
    const std::string text = k % 2 == 0 ? generator.Free() : generator.NumberShaped();
    // If the parse left the stop unwritten, this value would differ from every stop of the
    // reference.
    Outcome got{0, kUnwritten};
    got.value = ParseInteger(text, got.stop);
    const Outcome want = ReferenceParse(text);
    // Counted from the reference, so an error in the parse cannot shift the share checked at the
    // end.
    if (want.stop == 0) ++accepted;
    if (got == want) continue;
    // Every mismatch is counted, but only the first ten are printed, so a broad error does not
    // flood the log.
    if (++mismatches <= kMismatchesShown) {
      ADD_FAILURE() << "text '" << Visible(text) << "': value " << got.value << " stop " << got.stop
                    << ", reference value " << want.value << " stop " << want.stop;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The generator must reach both outcomes often, or the comparison says little.
  EXPECT_GT(accepted, kTextsPerShape / 4);
  // Of 400000 texts, more than 50000 and fewer than 300000 must be accepted.
  EXPECT_LT(accepted, kTextsPerShape * 3 / 2);
}

}  // namespace
