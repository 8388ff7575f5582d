#include "dialogue/dialogue.h"

#include <string_view>

#include "base/run_error_numbers.h"
#include "console/line_input.h"
#include "console/text_output.h"
#include "console/text_stream.h"
#include "numtext/integer_text.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"

namespace {

constexpr std::int32_t kNoFieldWidth = 0;

constexpr std::string_view kNamePrompt = "Please enter your name: ";
constexpr std::string_view kAgePrompt = "How old are you this year? : ";
constexpr std::string_view kYearPrompt = "What year is it? : ";
constexpr std::string_view kGreetingStart = "Hello ";
constexpr std::string_view kGreetingMiddle = ", you were born in ";
constexpr std::string_view kPausePrompt = "Press Enter to continue";
constexpr std::string_view kNotAnInteger = " is not an integer.";

// Empties the text and gives its storage back to the memory layer; clear() alone keeps it.
void ReleaseText(DynamicText& text) { DynamicText().swap(text); }

// The clean-up of AskInteger's region.
void ReleaseTemporary(void* temporary) { ReleaseText(*static_cast<DynamicText*>(temporary)); }

// A fresh temporary for the parser, holding exactly the answer's bytes.
void RefillTemporary(DynamicText& temporary, const ShortText& answer) {
  ReleaseText(temporary);
  temporary.assign(answer.chars, answer.length);
}

// The read that gave `answer` found the input over before any character: nothing can follow.
bool NoFurtherAnswer(const ShortText& answer) { return answer.length == 0 && ReadMetEndOfInput(); }

// year - age in 32-bit two's complement: a difference outside the signed range wraps. Unsigned
// arithmetic wraps by definition, and the conversion back is modular since C++20.
std::int32_t WrappingDifference(std::int32_t year, std::int32_t age) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(year) -
                                   static_cast<std::uint32_t>(age));
}

// The writes below belong to the routine that asks for them: a failed one is reported in that
// routine's frame, so these helpers must never get a frame of their own.
[[gnu::always_inline]] inline void WriteComplaint(const ShortText& answer) {
  TextStream& out = StandardOutput();
  WriteShortText(kNoFieldWidth, out, answer);
  CheckIoResult();
  WriteShortText(kNoFieldWidth, out, kNotAnInteger);
  CheckIoResult();
  WriteLineEnd(out);
  CheckIoResult();
}

[[gnu::always_inline]] inline void WriteGreeting(const ShortText& name, std::int32_t birth_year) {
  TextStream& out = StandardOutput();
  WriteShortText(kNoFieldWidth, out, kGreetingStart);
  CheckIoResult();
  WriteShortText(kNoFieldWidth, out, name);
  CheckIoResult();
  WriteShortText(kNoFieldWidth, out, kGreetingMiddle);
  CheckIoResult();
  WriteInt32(kNoFieldWidth, out, birth_year);
  CheckIoResult();
  WriteLineEnd(out);
  CheckIoResult();
}

}  // namespace

[[gnu::noinline]] ShortText AskText(const ShortText& prompt) {
  const ShortText own_prompt = prompt;
  ShortText answer;
  WriteShortText(kNoFieldWidth, StandardOutput(), own_prompt);
  CheckIoResult();
  // The prompt must be out before the program waits for the answer.
  WriteEnd(StandardOutput());
  CheckIoResult();
  ReadShortText(StandardInput(), answer, kMaxShortText);
  CheckIoResult();
  ReadLineEnd(StandardInput());
  CheckIoResult();
  return answer;
}

[[gnu::noinline]] std::int32_t AskInteger(const ShortText& prompt) {
  const ShortText own_prompt = prompt;
  DynamicText temporary;
  std::int32_t value = 0;
  // A raise passes on unchanged; only the temporary is ours to give back.
  ProtectedRegion region(ReleaseTemporary, &temporary);
  ShortText answer = AskText(own_prompt);
  for (;;) {
    RefillTemporary(temporary, answer);
    if (TryParseInteger(temporary, value)) break;
    // Without this, the end of input would repeat the complaint and the question forever.
    if (NoFurtherAnswer(answer)) SignalRunError(kIoReadPastEnd);
    WriteComplaint(answer);
    answer = AskText(own_prompt);
  }
  region.Close();
  ReleaseText(temporary);
  return value;
}

[[gnu::noinline]] void GreetUser() {
  const ShortText name = AskText(kNamePrompt);
  const std::int32_t age = AskInteger(kAgePrompt);
  const std::int32_t year = AskInteger(kYearPrompt);
  WriteGreeting(name, WrappingDifference(year, age));
  const ShortText dropped = AskText(kPausePrompt);
  static_cast<void>(dropped);
}
