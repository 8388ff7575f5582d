// The search for the end of a line in an input buffer, sixteen bytes at a time: a block is
// compared with the terminators all at once, and the lowest bit of the one mask that results is
// the first terminator. A line of ordinary text thus costs a few instructions per sixteen bytes.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "console/text_stream.h"

namespace terminator_scan {

inline constexpr std::int32_t kBlock = 16;

inline bool IsTerminator(char byte) {
  return byte == kLineFeed || byte == kCarriageReturn || byte == kEndOfInputByte;
}

// LF and byte 26 differ in one bit alone: with that bit set in every byte, one comparison finds
// both of them and no other byte.
inline constexpr char kLineFeedOrEndBit = kLineFeed ^ kEndOfInputByte;
static_assert((kLineFeedOrEndBit & (kLineFeedOrEndBit - 1)) == 0 &&
              (kLineFeed | kLineFeedOrEndBit) == kEndOfInputByte);

// One bit for each of the sixteen bytes at `block` that is a terminator.
inline std::uint32_t TerminatorBytes(const char* block) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i line_feeds_and_ends = _mm_cmpeq_epi8(
      _mm_or_si128(bytes, _mm_set1_epi8(kLineFeedOrEndBit)), _mm_set1_epi8(kEndOfInputByte));
  const __m128i returns = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kCarriageReturn));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(line_feeds_and_ends, returns)));
}

}  // namespace terminator_scan

// The index of the first terminator (LF, CR or byte 26) among the `count` bytes at `bytes`, or
// `count` when there is none. The scan reads nothing beyond the `count` bytes, and in front of
// them only within the `readable_before` bytes that precede them in the same buffer: a last
// stretch shorter than a block is read as the block that ends with it.
[[gnu::always_inline]] inline std::int32_t FindTerminator(const char* bytes, std::int32_t count,
                                                          std::int32_t readable_before) {
  namespace scan = terminator_scan;
  std::int32_t at = 0;
  for (; count - at >= scan::kBlock; at += scan::kBlock) {
    const std::uint32_t found = scan::TerminatorBytes(bytes + at);
    if (found != 0) return at + __builtin_ctz(found);
  }
  const std::int32_t rest = count - at;
  if (rest == 0) return count;
  if (count - scan::kBlock >= -readable_before) {
    // The block that ends with the rest, its bytes in front of the rest shifted out.
    const std::uint32_t found =
        scan::TerminatorBytes(bytes + count - scan::kBlock) >> (scan::kBlock - rest);
    return found != 0 ? at + __builtin_ctz(found) : count;
  }
  for (; at < count; ++at) {
    if (scan::IsTerminator(bytes[at])) return at;
  }
  return count;
}
