// Copies of a few bytes made in place. The texts of the dialogue are prompts, answers and line
// ends of a few dozen bytes at most, and a call to the C library's memcpy costs more than such a
// copy itself; longer copies still go to it.
#pragma once

#include <cstddef>
#include <cstring>

namespace byte_copy {

// Copies a count between N and 2N as its first N and its last N bytes, which overlap in the
// middle; both are read before either is written. The copies of N bytes are the compiler's own
// moves: the C library's checked memcpy of a fortified build has nothing to check in them, and
// its wrapper would make CopyBytes look too large to be made in place.
template <std::size_t N>
inline void CopyBothEnds(char* to, const char* from, std::size_t count) {
  char head[N];
  char tail[N];
  __builtin_memcpy(head, from, N);
  __builtin_memcpy(tail, from + count - N, N);
  __builtin_memcpy(to, head, N);
  __builtin_memcpy(to + count - N, tail, N);
}

inline constexpr std::size_t kLargestInPlace = 32;

// A copy of more than a few bytes, by the C library. A count known to be small (a text's length
// byte) would have the compiler copy in a string instruction instead, which starts slower and
// moves eight bytes a step where the library moves thirty-two: the count is hidden from it.
inline void CopyMany(char* to, const char* from, std::size_t count) {
  asm("" : "+r"(count));
  std::memcpy(to, from, count);
}

}  // namespace byte_copy

// Copies `count` bytes from `from` to `to`; the two areas do not overlap. The dialogue's most
// frequent copies are its shortest, answers of a few characters and the line end: any count up
// to 3 takes two tests, any other up to 32 four.
inline void CopyBytes(char* to, const char* from, std::size_t count) {
  if (count <= 1) {
    if (count == 1) *to = *from;
  } else if (count < 4) {
    byte_copy::CopyBothEnds<2>(to, from, count);
  } else if (count < 16) {
    if (count < 8) {
      byte_copy::CopyBothEnds<4>(to, from, count);
    } else {
      byte_copy::CopyBothEnds<8>(to, from, count);
    }
  } else if (count <= byte_copy::kLargestInPlace) {
    byte_copy::CopyBothEnds<16>(to, from, count);
  } else {
    byte_copy::CopyMany(to, from, count);
  }
}
