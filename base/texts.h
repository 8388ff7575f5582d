// The two text types that every layer shares: the fixed short text and the dynamic text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/memory.h"

inline constexpr int kMaxShortText = 255;

// A text of at most 255 single-byte characters held in place: a length byte, then the
// characters. No heap storage; copying into it keeps the first 255 characters.
struct ShortText {
  std::uint8_t length;
  char chars[kMaxShortText];

  ShortText() : length(0) {}
  ShortText(std::string_view text) { Assign(text); }  // NOLINT: texts convert implicitly

  void Assign(std::string_view text) {
    const std::size_t kept = text.size() < kMaxShortText ? text.size() : kMaxShortText;
    std::memcpy(chars, text.data(), kept);
    length = static_cast<std::uint8_t>(kept);
  }
  // Appends what fits of `text`.
  void Append(std::string_view text) {
    const std::size_t room = kMaxShortText - length;
    const std::size_t kept = text.size() < room ? text.size() : room;
    std::memcpy(chars + length, text.data(), kept);
    length = static_cast<std::uint8_t>(length + kept);
  }
  std::string_view View() const { return {chars, length}; }
};

// A counted text of any length owned by its holder, on the run-time's memory layer.
using DynamicText = std::basic_string<char, std::char_traits<char>, RuntimeAllocator<char>>;
