// The block scan for the end of a line: every stretch length around the block size, the
// terminator at every place in it, behind every kind of byte that is not one, and the bytes
// on either side of the stretch never taken for part of it.
#include "console/terminator_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kLongestStretch = 48;

// Ordinary bytes, among them control and high bytes that are no terminator.
const std::string kOrdinary = std::string("a\t") + '\0' + "\x1f\x80\xff\x1b Z";

struct Case {
  std::int32_t before;  // readable bytes in front of the stretch
  std::int32_t count;   // bytes in the stretch
  std::int32_t at;      // where the byte `placed` stands in the stretch; count: nowhere
  char placed;
  std::int32_t expected;
};

std::vector<Case> Cases() {
  const char placed[] = {kLineFeed, kCarriageReturn, kEndOfInputByte};
  std::vector<Case> cases;
  for (const std::int32_t before : {0, 1, 15, 16, 40}) {
    for (std::int32_t count = 0; count <= kLongestStretch; ++count) {
      for (std::int32_t at = 0; at <= count; ++at) {
        for (const char byte : placed) {
          cases.push_back({before, count, at, byte, at < count ? at : count});
        }
      }
    }
  }
  return cases;
}

// The buffer of a case: terminators in front of the stretch and right after it, which the scan
// must not count, and ordinary bytes in it but for the placed one.
std::string BufferOf(const Case& c) {
  std::string buffer(static_cast<std::size_t>(c.before), kLineFeed);
  for (std::int32_t i = 0; i < c.count; ++i) {
    buffer += i == c.at ? c.placed : kOrdinary[static_cast<std::size_t>(i) % kOrdinary.size()];
  }
  buffer += kLineFeed;
  return buffer;
}

TEST(TerminatorScanTest, FindsTheFirstTerminatorOfTheStretchOnly) {
  for (const Case& c : Cases()) {
    const std::string buffer = BufferOf(c);
    SCOPED_TRACE(testing::Message() << "before " << c.before << ", count " << c.count << ", byte "
                                    << int{c.placed} << " at " << c.at);
    EXPECT_EQ(FindTerminator(buffer.data() + c.before, c.count, c.before), c.expected);
  }
}

TEST(TerminatorScanTest, TakesTheFirstOfSeveralTerminators) {
  const std::string buffer = "abc\r\n\x1a\ndef";
  EXPECT_EQ(FindTerminator(buffer.data(), static_cast<std::int32_t>(buffer.size()), 0), 3);
  EXPECT_EQ(FindTerminator(buffer.data() + 4, 6, 4), 0);
  EXPECT_EQ(FindTerminator(buffer.data() + 5, 5, 5), 0);
}

}  // namespace
