#include "dialogue/dialogue.h"

#include "base/byte_copy.h"
#include "base/run_error_numbers.h"
#include "console/line_input.h"
#include "console/text_output.h"
#include "console/text_stream.h"
#include "console/transfers.h"
#include "dialogue/dialogue_texts.h"
#include "numtext/integer_text.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"

namespace {

constexpr std::int32_t kNoFieldWidth = 0;

constexpr ShortText kNamePrompt{BIRTHYEAR_NAME_PROMPT};
constexpr ShortText kAgePrompt{BIRTHYEAR_AGE_PROMPT};
constexpr ShortText kYearPrompt{BIRTHYEAR_YEAR_PROMPT};
constexpr ShortText kGreetingStart{BIRTHYEAR_GREETING_START};
constexpr ShortText kGreetingMiddle{BIRTHYEAR_GREETING_MIDDLE};
constexpr ShortText kPausePrompt{BIRTHYEAR_PAUSE_PROMPT};
constexpr ShortText kNotAnInteger{BIRTHYEAR_NOT_AN_INTEGER};

// Empties the text and gives its storage back to the memory layer; clear() alone keeps it.
void ReleaseText(DynamicText& text) { DynamicText().swap(text); }

// The clean-up of AskInteger's region.
void ReleaseTemporary(void* temporary) { ReleaseText(*static_cast<DynamicText*>(temporary)); }

// Grows `text` to `length` characters a character at a time into storage reserved once:
// resize() would fill the characters it adds by a call to the C library's memset. The text
// keeps its storage from answer to answer, so this runs only for the longest answer yet.
[[gnu::noinline]] void GrowText(DynamicText& text, std::size_t length) {
  if (length > text.capacity()) text.reserve(length);
  while (text.size() < length) text.push_back('\0');
}

// Makes `text` a plain copy of `answer`. Its length first, then the bytes: assign() would first
// ask whether the answer lies within the text's own storage, which it never does, and copy by a
// call to memcpy. A resize that keeps or shrinks the length makes no call.
void CopyAnswer(DynamicText& text, const ShortText& answer) {
  if (text.size() < answer.length) {
    GrowText(text, answer.length);
  } else {
    text.resize(answer.length);
  }
  CopyBytes(text.data(), answer.chars, answer.length);
}

// The read that gave `answer` found the input over before any character: nothing can follow.
bool NoFurtherAnswer(const ShortText& answer) { return answer.length == 0 && ReadMetEndOfInput(); }

// year - age in 32-bit two's complement: a difference outside the signed range wraps. Unsigned
// arithmetic wraps by definition, and the conversion back is modular since C++20.
std::int32_t WrappingDifference(std::int32_t year, std::int32_t age) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(year) -
                                   static_cast<std::uint32_t>(age));
}

// The I/O check that follows every console operation. While no code is pending CheckIoResult
// only reads it, so it is called when one is; the failure then stands, as ever, at the return
// point of that call in the routine that asked for the check.
[[gnu::always_inline]] inline void CheckIoResultIfPending() {
  if (IoResult != 0) CheckIoResult();
}

// The writes below belong to the routine that asks for them: a failed one is reported in that
// routine's frame, so these helpers must never get a frame of their own.
[[gnu::always_inline]] inline void WriteComplaint(const ShortText& answer) {
  TextStream& out = StandardOutput();
  WriteShortText(kNoFieldWidth, out, answer);
  CheckIoResultIfPending();
  WriteShortText(kNoFieldWidth, out, kNotAnInteger);
  CheckIoResultIfPending();
  WriteLineEnd(out);
  CheckIoResultIfPending();
}

[[gnu::always_inline]] inline void WriteGreeting(const ShortText& name, std::int32_t birth_year) {
  TextStream& out = StandardOutput();
  WriteShortText(kNoFieldWidth, out, kGreetingStart);
  CheckIoResultIfPending();
  WriteShortText(kNoFieldWidth, out, name);
  CheckIoResultIfPending();
  WriteShortText(kNoFieldWidth, out, kGreetingMiddle);
  CheckIoResultIfPending();
  WriteInt32(kNoFieldWidth, out, birth_year);
  CheckIoResultIfPending();
  WriteLineEnd(out);
  CheckIoResultIfPending();
}

}  // namespace

// The prompt is read where it stands, with no copy of its own: nothing that AskText writes can
// change it.
RETURNS_BY_JUMP [[gnu::noinline]] ShortText AskText(const ShortText& prompt) {
  ShortText answer;
  WriteShortText(kNoFieldWidth, StandardOutput(), prompt);
  CheckIoResultIfPending();
  // The prompt must be out before the program waits for the answer.
  WriteEnd(StandardOutput());
  CheckIoResultIfPending();
  TextStream& in = StandardInput();
  ReadShortText(in, answer, kMaxShortText);
  CheckIoResultIfPending();
  ReadLineEnd(in);
  CheckIoResultIfPending();
  return answer;
}

[[gnu::noinline]] std::int32_t AskInteger(const ShortText& prompt) {
  DynamicText temporary;
  std::int32_t value = 0;
  // A raise passes on unchanged; only the temporary is ours to give back.
  ProtectedRegion region(ReleaseTemporary, &temporary);
  for (;;) {
    const ShortText answer = AskText(prompt);
    CopyAnswer(temporary, answer);
    if (TryParseInteger(temporary, value)) break;
    // Without this, the end of input would repeat the complaint and the question forever.
    if (NoFurtherAnswer(answer)) SignalRunError(kIoReadPastEnd);
    WriteComplaint(answer);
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
