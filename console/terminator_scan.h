// The search for the end of a line in an input buffer, sixteen bytes at a time. Every
// terminator is a control character, so a block is first asked whether it holds any byte below
// 32 at all; only those bytes are then tested against the terminators. A line of ordinary text
// thus costs a few instructions per sixteen bytes.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace terminator_scan {

inline constexpr std::int32_t kBlock = 16;
inline constexpr unsigned char kLastControl = 31;
inline constexpr unsigned char kLineFeed = 10;
inline constexpr unsigned char kCarriageReturn = 13;
inline constexpr unsigned char kEndOfInput = 26;

inline bool IsTerminator(unsigned char byte, bool end_of_input_byte) {
  return byte == kLineFeed || byte == kCarriageReturn || (end_of_input_byte && byte == kEndOfInput);
}

// The sixteen bytes at `block` with 31 taken off each, down to no less than zero: a byte is zero
// exactly where a control byte stood.
inline __m128i ControlsAsZeros(const char* block) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  return _mm_subs_epu8(bytes, _mm_set1_epi8(static_cast<char>(kLastControl)));
}

// One bit for each zero byte.
inline std::uint32_t ZeroBytes(__m128i bytes) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

// One bit for each of the sixteen bytes at `block` that is below 32.
inline std::uint32_t ControlBytes(const char* block) { return ZeroBytes(ControlsAsZeros(block)); }

// The index of the first byte below 32 among the sixteen bytes at `block`, or -1.
inline std::int32_t FirstControlInBlock(const char* block) {
  const std::uint32_t controls = ControlBytes(block);
  return controls == 0 ? -1 : __builtin_ctz(controls);
}

// The index of the first terminator among the control bytes marked in `controls` (bit i for
// block[i], over one block or two), or -1.
inline std::int32_t FirstTerminator(const char* block, std::uint32_t controls,
                                    bool end_of_input_byte) {
  for (; controls != 0; controls &= controls - 1) {
    const int at = __builtin_ctz(controls);
    if (IsTerminator(static_cast<unsigned char>(block[at]), end_of_input_byte)) return at;
  }
  return -1;
}

}  // namespace terminator_scan

// The index of the first terminator among the sixteen bytes at `block`, or -1.
inline std::int32_t FindTerminatorInBlock(const char* block, bool end_of_input_byte) {
  const std::uint32_t controls = terminator_scan::ControlBytes(block);
  return controls == 0 ? -1 : terminator_scan::FirstTerminator(block, controls, end_of_input_byte);
}

// The same for the `count` bytes at `bytes`, fewer than sixteen, read as the block that ends with
// them: the bytes in front of them must belong to the same buffer.
inline std::int32_t FindTerminatorInTail(const char* bytes, std::int32_t count,
                                         bool end_of_input_byte) {
  namespace scan = terminator_scan;
  const std::uint32_t controls =
      scan::ControlBytes(bytes + count - scan::kBlock) >> (scan::kBlock - count);
  return controls == 0 ? -1 : scan::FirstTerminator(bytes, controls, end_of_input_byte);
}

// The index of the first terminator among the `count` bytes at `bytes`, or `count` when there is
// none. LF and CR are terminators, and byte 26 when `end_of_input_byte` is true. The scan reads
// nothing beyond the `count` bytes, and in front of them only within the `readable_before` bytes
// that precede them in the same buffer: a last stretch shorter than a block is read as the block
// that ends with it.
[[gnu::always_inline]] inline std::int32_t FindTerminator(const char* bytes, std::int32_t count,
                                                          std::int32_t readable_before,
                                                          bool end_of_input_byte) {
  namespace scan = terminator_scan;
  std::int32_t at = 0;
  // Two blocks at a time while they last, with one test for both: the smaller of each pair of
  // bytes is zero where either block holds a control byte.
  for (; count - at >= 2 * scan::kBlock; at += 2 * scan::kBlock) {
    const __m128i first = scan::ControlsAsZeros(bytes + at);
    const __m128i second = scan::ControlsAsZeros(bytes + at + scan::kBlock);
    if (scan::ZeroBytes(_mm_min_epu8(first, second)) == 0) continue;
    const std::uint32_t controls = scan::ZeroBytes(first) | scan::ZeroBytes(second) << 16;
    const std::int32_t found = scan::FirstTerminator(bytes + at, controls, end_of_input_byte);
    if (found >= 0) return at + found;
  }
  if (count - at >= scan::kBlock) {
    const std::int32_t found = FindTerminatorInBlock(bytes + at, end_of_input_byte);
    if (found >= 0) return at + found;
    at += scan::kBlock;
  }
  const std::int32_t rest = count - at;
  if (rest == 0) return count;
  if (count - scan::kBlock >= -readable_before) {
    const std::int32_t found = FindTerminatorInTail(bytes + at, rest, end_of_input_byte);
    return found >= 0 ? at + found : count;
  }
  for (; at < count; ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte <= scan::kLastControl && scan::IsTerminator(byte, end_of_input_byte)) return at;
  }
  return count;
}
