// What counts as an integer answer, and its value. Pure functions: no state, no I/O, no
// allocation, one pass over at most 255 characters.
#pragma once

#include <cstdint>
#include <string_view>

// Parses `text` by the integer rule and returns its value; `stop` receives 0 on success, else
// the 1-based position at which the parse failed (256 for a text longer than 255 characters).
// The value is 0 on failure.
std::int32_t ParseInteger(std::string_view text, std::int32_t& stop);

// True when `text` is an integer by the rule; `value` receives the value, or 0 on failure.
// Made where it is called, once for every answer.
inline bool TryParseInteger(std::string_view text, std::int32_t& value) {
  std::int32_t stop;  // ParseInteger writes it on every call
  value = ParseInteger(text, stop);
  return stop == 0;
}
