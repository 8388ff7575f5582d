// The two text types that every layer shares: the fixed short text and the dynamic text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/byte_copy.h"
#include "base/memory.h"

inline constexpr int kMaxShortText = 255;

// A text of at most 255 single-byte characters held in place: a length byte, then the
// characters. No heap storage; copying into it keeps the first 255 characters. A copy takes
// the characters the text holds, not the whole capacity behind them.
struct ShortText {
  std::uint8_t length;
  char chars[kMaxShortText];

  constexpr ShortText() : length(0) {}
  // A text fixed at compile time has every byte of it set, as a constant must.
  constexpr ShortText(std::string_view text) {  // NOLINT: texts convert implicitly
    if (std::is_constant_evaluated()) {
      length = static_cast<std::uint8_t>(Kept(text.size(), kMaxShortText));
      for (std::size_t i = 0; i < kMaxShortText; ++i) chars[i] = i < length ? text[i] : '\0';
    } else {
      Assign(text);
    }
  }
  ShortText(const ShortText& other) { CopyFrom(other); }
  ShortText& operator=(const ShortText& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }

  void Assign(std::string_view text) {
    const std::size_t kept = Kept(text.size(), kMaxShortText);
    CopyBytes(chars, text.data(), kept);
    length = static_cast<std::uint8_t>(kept);
  }
  // Appends what fits of `text`.
  void Append(std::string_view text) {
    const std::size_t kept = Kept(text.size(), kMaxShortText - length);
    CopyBytes(chars + length, text.data(), kept);
    length = static_cast<std::uint8_t>(length + kept);
  }
  std::string_view View() const { return {chars, length}; }

 private:
  // The length byte and the characters behind it, as one stretch of the record.
  void CopyFrom(const ShortText& other) {
    CopyBytes(reinterpret_cast<char*>(this), reinterpret_cast<const char*>(&other),
              1u + other.length);
  }
  static constexpr std::size_t Kept(std::size_t size, std::size_t room) {
    return size < room ? size : room;
  }
};

// A counted text of any length owned by its holder, on the run-time's memory layer.
using DynamicText = std::basic_string<char, std::char_traits<char>, RuntimeAllocator<char>>;
