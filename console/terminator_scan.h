// The search for the end of a line in an input buffer, sixteen bytes at a time. Every
// terminator is a control character, so a block is first asked whether it holds any byte below
// 32 at all; only those bytes are then tested against the terminators. A line of ordinary text
// thus costs a few instructions per sixteen bytes.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "console/text_stream.h"

namespace terminator_scan {

inline constexpr std::int32_t kBlock = 16;
inline constexpr unsigned char kLastControl = 31;

inline bool IsTerminator(char byte) {
  return byte == kLineFeed || byte == kCarriageReturn || byte == kEndOfInputByte;
}

// One bit for each of the sixteen bytes at `block` that is below 32: with 31 taken off each,
// down to no less than zero, a byte is zero exactly where a control byte stood.
inline std::uint32_t ControlBytes(const char* block) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i controls_as_zeros =
      _mm_subs_epu8(bytes, _mm_set1_epi8(static_cast<char>(kLastControl)));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(controls_as_zeros, _mm_setzero_si128())));
}

// The index of the first terminator among the control bytes marked in `controls` (bit i for
// block[i]), or -1.
inline std::int32_t FirstTerminator(const char* block, std::uint32_t controls) {
  for (; controls != 0; controls &= controls - 1) {
    const int at = __builtin_ctz(controls);
    if (IsTerminator(block[at])) return at;
  }
  return -1;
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
    const std::int32_t found = scan::FirstTerminator(bytes + at, scan::ControlBytes(bytes + at));
    if (found >= 0) return at + found;
  }
  const std::int32_t rest = count - at;
  if (rest == 0) return count;
  if (count - scan::kBlock >= -readable_before) {
    // The block that ends with the rest, its bytes in front of the rest shifted out.
    const std::uint32_t controls =
        scan::ControlBytes(bytes + count - scan::kBlock) >> (scan::kBlock - rest);
    const std::int32_t found = scan::FirstTerminator(bytes + at, controls);
    return found >= 0 ? at + found : count;
  }
  for (; at < count; ++at) {
    const char byte = bytes[at];
    if (static_cast<unsigned char>(byte) <= scan::kLastControl && scan::IsTerminator(byte)) {
      return at;
    }
  }
  return count;
}
