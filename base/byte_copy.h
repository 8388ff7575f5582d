// Copies made in place, with no call. The texts of the dialogue are prompts, answers and line
// ends of a few dozen bytes at most, and a call to the C library's memcpy costs more than such a
// copy itself; the longest, an answer of 255 characters, is a few steps of 32 bytes.
#pragma once

#include <cstddef>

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

// A copy of more than kLargestInPlace bytes: steps of that many, then the last that many bytes
// of the whole, which may overlap the bytes the steps already copied. The empty statement in
// the loop keeps the compilers from seeing the loop as a copy and making it a call to memcpy.
inline void CopyMany(char* to, const char* from, std::size_t count) {
  char* const last = to + count - kLargestInPlace;
  const char* const last_from = from + count - kLargestInPlace;
  while (to < last) {
    asm("" : "+r"(to), "+r"(from));
    __builtin_memcpy(to, from, kLargestInPlace);
    to += kLargestInPlace;
    from += kLargestInPlace;
  }
  __builtin_memcpy(last, last_from, kLargestInPlace);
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
