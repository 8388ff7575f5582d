// The conversation with the user: the questions, the greeting and the final pause. All of it
// goes through the shared standard streams; every console operation is followed by the I/O
// check, so a failed one leaves these routines at once as a run-time error.
#pragma once

#include <cstdint>

#include "base/texts.h"

// Asks for the name, the age reached this year and the current year, writes the greeting with
// the year of birth (year minus age, wrapping modulo 2^32) and waits for one more line.
[[gnu::noinline]] void GreetUser();

// Writes `prompt` to StandardOutput with no line break, hands it to the OS, and returns the
// next line of StandardInput: at most 255 characters, without its line break, not trimmed. The
// rest of a longer line is dropped. At the end of input the answer is empty.
[[gnu::noinline]] ShortText AskText(const ShortText& prompt);

// Asks with AskText until the answer is an integer, and returns its value. Every rejected
// answer is written back with " is not an integer." and a line break before the same question
// is asked again; there is no limit on the number of attempts. Once a read meets the end of
// input with no characters, no further answer can come: that is run-time error 100 (read past
// end of file) instead of another question. The temporary text it hands to the parser is
// released on every way out.
[[gnu::noinline]] std::int32_t AskInteger(const ShortText& prompt);
