// The in-place copies at every count the callers give (a whole stream buffer and a short text's
// length byte with its characters at most) and from and to every place within the 32-byte steps,
// each into a stretch fenced by bytes that must stay as they were. The areas never overlap:
// no caller copies a text onto itself.
#include "base/byte_copy.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

constexpr std::size_t kLongestCopy = 300;
constexpr std::size_t kPlaces = 2 * byte_copy::kLargestInPlace;
constexpr std::size_t kFence = 40;
constexpr std::size_t kArea = kFence + kPlaces + kLongestCopy + kFence;
constexpr char kUntouched = '#';

// Distinct bytes, so that a byte taken from the wrong place shows.
char SourceByte(std::size_t index) { return static_cast<char>('a' + index % 23); }

// The first place in `area` that differs from a copy of `count` bytes at `offset`, or kArea.
std::size_t FirstWrongPlace(const char* area, std::size_t offset, std::size_t from,
                            std::size_t count) {
  for (std::size_t i = 0; i < kArea; ++i) {
    const bool copied = i >= offset && i < offset + count;
    const char expected = copied ? SourceByte(from + i - offset) : kUntouched;
    if (area[i] != expected) return i;
  }
  return kArea;
}

TEST(ByteCopyTest, EveryCountFromEveryPlaceToEveryPlace) {
  alignas(64) char source[kPlaces + kLongestCopy];
  for (std::size_t i = 0; i < sizeof source; ++i) source[i] = SourceByte(i);
  alignas(64) char area[kArea];
  for (std::size_t count = 0; count <= kLongestCopy; ++count) {
    for (std::size_t from = 0; from < kPlaces; ++from) {
      for (std::size_t to = 0; to < kPlaces; ++to) {
        for (char& byte : area) byte = kUntouched;
        CopyBytes(area + kFence + to, source + from, count);
        const std::size_t wrong = FirstWrongPlace(area, kFence + to, from, count);
        ASSERT_EQ(wrong, kArea) << "count " << count << " from " << from << " to " << to;
      }
    }
  }
}

}  // namespace
