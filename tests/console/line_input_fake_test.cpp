#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "console/line_input.h"
#include "console/standard_streams.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/support/fake_console.h"

namespace {

constexpr std::int32_t kMax = kMaxShortText;  // the characters of a line that count
constexpr platform::Handle kInputHandle = 0;
const std::string kEnd(1, kEndOfInputByte);

class LineInputTest : public FakeConsoleTest {
 protected:
  // Each reply is what one OS read delivers (at most kStreamBufferSize bytes of it; the rest
  // waits).
  void Script(const std::vector<std::string>& replies) {
    for (const std::string& reply : replies) fake_platform::Fake().read_replies.push_back({reply});
  }

  std::string ReadText() {
    ShortText text("stale");
    ReadShortText(in, text, kMax);
    return std::string(text.View());
  }

  // One line in the calling order of the dialogue, with a check after each step.
  std::string ReadLine() {
    const std::string text = ReadText();
    EXPECT_EQ(IoResult, 0);
    ReadLineEnd(in);
    EXPECT_EQ(IoResult, 0);
    return text;
  }

  static std::size_t OsReads() { return fake_platform::Fake().reads.size(); }

  TextStream& in = StandardInput();
};

TEST_F(LineInputTest, WalksThroughEveryKindOfLine) {
  const std::string long_line(300, 'L');
  const std::string full_line(kMax, 'F');
  const std::string input = "lf\ncrlf\r\ncr\rlfcr\n\rafter\n" + long_line + "\nnext\n" + full_line +
                            "\r\ntab\there\n" + std::string("nul\0in", 6) + "\nab" + kEnd +
                            "cd\r\nef";
  Script({input});

  struct Expected {
    std::string text;
    const char* why;
  };
  const Expected lines[] = {
      {"lf", "LF ends a line"},
      {"crlf", "CR LF ends a line"},
      {"cr", "a lone CR ends a line"},
      {"lfcr", "LF then CR"},
      {"", "the empty line between LF and CR"},
      {"after", "the line after LF CR"},
      {long_line.substr(0, kMax), "only the first kMax characters count"},
      {"next", "the rest of the long line is skipped"},
      {full_line, "exactly kMax characters"},
      {"tab\there", "a tab is ordinary"},
      {std::string("nul\0in", 6), "a NUL is ordinary"},
      {"ab", "byte 26 ends the line"},
  };
  for (const Expected& line : lines) {
    EXPECT_EQ(ReadText(), line.text) << line.why;
    EXPECT_EQ(IoResult, 0) << line.why;
    EXPECT_EQ(ReadMetEndOfInput(), line.text == "ab") << line.why;
    ReadLineEnd(in);
    EXPECT_EQ(IoResult, 0) << line.why;
  }

  // Byte 26 ends all input for good: it stays, and the OS is never asked again.
  const std::size_t reads_at_end = OsReads();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadLine(), "");
    EXPECT_TRUE(ReadMetEndOfInput());
  }
  EXPECT_EQ(OsReads(), reads_at_end);
  EXPECT_EQ(in.Buffer[in.BufferPos], kEndOfInputByte);
  for (const fake_platform::Call& read : fake_platform::Fake().reads) {
    EXPECT_EQ(read.handle, kInputHandle);
    EXPECT_EQ(read.requested, kStreamBufferSize);
  }
}

// What one line leaves behind, read one way or another.
struct LineRead {
  std::string text;
  bool met_end;
  std::int32_t pos_after;
  std::size_t os_reads;
  bool operator==(const LineRead&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LineRead& read) {
  return out << "'" << read.text << "' end " << read.met_end << " pos " << read.pos_after
             << " reads " << read.os_reads;
}

// The ways a line can be read: as the dialogue reads it, step by step (each step's first branch
// taking the common case), and by the general paths alone; both must leave the same behind.
enum class ReadMode { kAsTheDialogue, kGeneralPathOnly };
constexpr ReadMode kReadModes[] = {ReadMode::kAsTheDialogue, ReadMode::kGeneralPathOnly};

// Every line of the input is read each way and must leave the same text, flag, position and OS
// reads; then the same input cut into refills of every size from 1 to 17 bytes must give the
// same lines and flags.
TEST_F(LineInputTest, EveryWayOfReadingALineAgrees) {
  // Lines before and after the sixteenth byte of a block, breaks of every kind, a CR LF split by
  // the end of a refill and a CR ending one, controls other than the breaks, a line longer than
  // the text holds, the end of input.
  const std::string first_refill = "a\nbb\r\nc\rd\n\r" + std::string(20, 'e') + "\n" +
                                   std::string(14, 'f') + "\r\n" + std::string(15, 'g') + "\r\n" +
                                   "t\tab\n" + std::string("n\0l", 3) + "\n" +
                                   std::string(150, 'h') + "\r";
  const std::vector<std::string> replies = {first_refill, "\ni\r", "\r\nj\n",
                                            std::string(300, 'k') + "\n", "z" + kEnd + "\nlost\n"};
  constexpr int kLines = 19;
  auto read_all = [&](ReadMode mode, const std::vector<std::string>& script) {
    StartFakeConsole();
    Script(script);
    std::vector<LineRead> reads;
    for (int line = 0; line < kLines; ++line) {
      ShortText text("stale");
      if (mode == ReadMode::kAsTheDialogue) {
        ReadShortText(in, text, kMax);
        EXPECT_EQ(IoResult, 0);
        ReadLineEnd(in);
      } else {
        text.length = static_cast<std::uint8_t>(ReadChars(in, text.chars, kMax));
        EXPECT_EQ(IoResult, 0);
        line_input::SkipRestOfLine(in);
      }
      EXPECT_EQ(IoResult, 0);
      reads.push_back({std::string(text.View()), ReadMetEndOfInput(), in.BufferPos, OsReads()});
    }
    return reads;
  };
  const std::vector<LineRead> as_the_dialogue = read_all(ReadMode::kAsTheDialogue, replies);
  EXPECT_EQ(read_all(ReadMode::kGeneralPathOnly, replies), as_the_dialogue);
  EXPECT_EQ(as_the_dialogue[14].text, std::string(kMax, 'k'));
  EXPECT_EQ(as_the_dialogue[15].text, "z");
  EXPECT_TRUE(as_the_dialogue[15].met_end);
  EXPECT_EQ(as_the_dialogue.back().text, "");

  std::string whole;
  for (const std::string& reply : replies) whole += reply;
  for (std::size_t size = 1; size <= 17; ++size) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < whole.size(); at += size)
      pieces.push_back(whole.substr(at, size));
    for (const ReadMode mode : kReadModes) {
      const std::vector<LineRead> reads = read_all(mode, pieces);
      for (int line = 0; line < kLines; ++line) {
        EXPECT_EQ(reads[line].text, as_the_dialogue[line].text)
            << "refills of " << size << ", line " << line;
        EXPECT_EQ(reads[line].met_end, as_the_dialogue[line].met_end)
            << "refills of " << size << ", line " << line;
      }
    }
  }
}

// A read keeps at most `max` characters, also where the whole line stands in the buffer (the
// common case, once a first line has brought it in), and stops there without looking further;
// the line-end skip then drops the rest.
TEST_F(LineInputTest, ReadKeepsAtMostMaxCharacters) {
  const std::string line = "abcdef";
  for (const bool in_one_refill : {true, false}) {
    for (std::int32_t max = -1; max <= 8; ++max) {
      SCOPED_TRACE(testing::Message()
                   << "max " << max << (in_one_refill ? ", one refill" : ", byte by byte"));
      StartFakeConsole();
      const std::string input = "first\n" + line + "\n" + std::string(40, 'n') + "\n";
      if (in_one_refill) {
        Script({input});
      } else {
        for (const char c : input) Script({std::string(1, c)});
      }
      EXPECT_EQ(ReadLine(), "first");
      const std::int32_t line_start = in.BufferPos;
      ShortText text("stale");
      ReadShortText(in, text, max);
      const std::size_t kept = static_cast<std::size_t>(std::clamp(max, 0, 6));
      EXPECT_EQ(text.View(), line.substr(0, kept));
      if (in_one_refill) {
        EXPECT_EQ(in.BufferPos, line_start + static_cast<std::int32_t>(kept));
      }
      EXPECT_FALSE(ReadMetEndOfInput());
      ReadLineEnd(in);
      EXPECT_EQ(ReadLine(), std::string(40, 'n'));
    }
  }
  // Longer than the text holds: a read takes kMax characters from the buffer, whatever it asks.
  StartFakeConsole();
  Script({std::string(300, 'x') + "\ny\n"});
  ShortText text;
  ReadShortText(in, text, 1000);
  EXPECT_EQ(text.length, kMax);
  EXPECT_EQ(in.BufferPos, kMax);
}

TEST_F(LineInputTest, LastLineWithoutLineBreak) {
  Script({"abc"});
  EXPECT_EQ(ReadText(), "abc");
  EXPECT_TRUE(ReadMetEndOfInput());  // the read ran into the end of input
  ReadLineEnd(in);
  EXPECT_EQ(ReadLine(), "");
  EXPECT_TRUE(ReadMetEndOfInput());
  EXPECT_EQ(IoResult, 0);
}

TEST_F(LineInputTest, LineBreakSplitOverTwoRefills) {
  // The CR is the last byte of the first refill, its LF the first of the second.
  const std::string first = std::string(100, 'a') + "\n" + std::string(154, 'b') + "\r";
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kStreamBufferSize));
  Script({first + "\nc\n"});
  EXPECT_EQ(ReadLine(), std::string(100, 'a'));
  EXPECT_EQ(ReadLine(), std::string(154, 'b'));
  EXPECT_EQ(OsReads(), 2u);
  EXPECT_EQ(ReadLine(), "c");
  EXPECT_FALSE(ReadMetEndOfInput());
}

TEST_F(LineInputTest, LineBreakSplitOverTwoShortReads) {
  Script({"abc\r", "\ndef\r", "\r\n"});
  EXPECT_EQ(ReadLine(), "abc");
  EXPECT_EQ(ReadLine(), "def");
  EXPECT_EQ(ReadLine(), "");  // CR then CR LF: one empty line
  EXPECT_EQ(OsReads(), 3u);
}

TEST_F(LineInputTest, EndOfInputByteOpensARefillAfterCr) {
  Script({"abc\r", kEnd + "more\n"});
  EXPECT_EQ(ReadLine(), "abc");
  EXPECT_EQ(OsReads(), 2u);
  EXPECT_EQ(ReadLine(), "");
  EXPECT_TRUE(ReadMetEndOfInput());
  EXPECT_EQ(ReadLine(), "");
  EXPECT_EQ(OsReads(), 2u);
}

TEST_F(LineInputTest, EndOfInputByteStopsTheSkipOfALongLine) {
  Script({std::string(300, 'x') + kEnd + "\nmore\n"});
  EXPECT_EQ(ReadLine(), std::string(kMax, 'x'));
  EXPECT_EQ(ReadLine(), "");
  EXPECT_TRUE(ReadMetEndOfInput());
  EXPECT_EQ(ReadLine(), "");
  EXPECT_EQ(OsReads(), 2u);
}

TEST_F(LineInputTest, LongLineOverRefills) {
  // 600 characters come in three refills; the skip drops those beyond the first kMax.
  Script({std::string(600, 'x') + "\r\ny\n"});
  EXPECT_EQ(ReadText(), std::string(kMax, 'x'));
  EXPECT_FALSE(ReadMetEndOfInput());
  EXPECT_EQ(in.BufferPos, kMax);
  ReadLineEnd(in);
  EXPECT_EQ(ReadLine(), "y");
  EXPECT_EQ(OsReads(), 3u);
}

TEST_F(LineInputTest, OsReadsAtEndOfInput) {
  struct Case {
    std::string input;
    std::size_t reads_for_data;
  };
  const Case cases[] = {{"", 0}, {"abc\n", 1}};
  for (const Case& c : cases) {
    StartFakeConsole();
    if (!c.input.empty()) Script({c.input});
    if (!c.input.empty()) ReadLine();
    EXPECT_EQ(ReadText(), "");
    EXPECT_TRUE(ReadMetEndOfInput());
    EXPECT_EQ(OsReads(), c.reads_for_data + 2) << "CheckReadable's refill, then the read's own";
    ReadLineEnd(in);
    EXPECT_EQ(OsReads(), c.reads_for_data + 3) << "the line-end skip asks once more";
    EXPECT_EQ(IoResult, 0);
    EXPECT_EQ(LastOsError, 0);
  }
}

TEST_F(LineInputTest, StreamNotOpenForInput) {
  struct Case {
    std::int32_t mode;
    std::uint16_t result;
  };
  const Case cases[] = {{ModeOutput, 104}, {ModeAppend, 104}, {ModeClosed, 103},
                        {ModeInOut, 103},  {0, 103},          {ModeInput + 100, 103}};
  for (const Case& c : cases) {
    StartFakeConsole();
    Script({"abc\n"});
    TextStream& stream = c.mode == ModeOutput ? StandardOutput() : in;
    stream.Mode = c.mode;
    ShortText text("stale");
    ReadShortText(stream, text, kMax);
    EXPECT_EQ(text.length, 0) << c.mode;
    EXPECT_EQ(IoResult, c.result) << c.mode;
    EXPECT_FALSE(ReadMetEndOfInput()) << c.mode;
    IoResult = 0;
    ReadLineEnd(stream);
    EXPECT_EQ(IoResult, c.result) << c.mode;
    EXPECT_EQ(OsReads(), 0u) << c.mode;
    EXPECT_EQ(stream.BufferPos, 0) << c.mode;
  }
}

TEST_F(LineInputTest, NothingReadWhileResultPending) {
  Script({"abc\ndef\n"});
  EXPECT_EQ(ReadLine(), "abc");  // "def" now waits in the buffer
  IoResult = 2;
  const std::int32_t pos = in.BufferPos;
  EXPECT_EQ(ReadText(), "");
  ReadLineEnd(in);
  EXPECT_EQ(in.BufferPos, pos);
  EXPECT_EQ(IoResult, 2);
  EXPECT_EQ(OsReads(), 1u);
  IoResult = 0;
  EXPECT_EQ(ReadLine(), "def");
}

TEST_F(LineInputTest, PendingResultClearsEndOfInputFlag) {
  EXPECT_EQ(ReadText(), "");
  EXPECT_TRUE(ReadMetEndOfInput());
  IoResult = 5;
  ReadText();
  EXPECT_FALSE(ReadMetEndOfInput());
}

// A console goes on after an empty read (Ctrl+D): the read of the next line, in the buffer
// whole, speaks of that line.
TEST_F(LineInputTest, InputAfterAnEmptyReadClearsEndOfInputFlag) {
  StartFakeConsole();
  Script({"abc", "", "\nxyz\nnext\n"});
  EXPECT_EQ(ReadText(), "abc");
  EXPECT_TRUE(ReadMetEndOfInput());
  ReadLineEnd(in);  // its refill brings the LF that ends "abc"
  ShortText text("stale");
  ReadShortText(in, text, kMax);
  EXPECT_EQ(text.View(), "xyz");
  EXPECT_FALSE(ReadMetEndOfInput());
  ReadLineEnd(in);
  EXPECT_EQ(ReadLine(), "next");
}

TEST_F(LineInputTest, FailedOsReadKeepsCharactersBefore) {
  Script({"abc"});
  fake_platform::Fake().read_replies.push_back({"", -1, 5});  // access denied
  EXPECT_EQ(ReadText(), "abc");
  EXPECT_EQ(IoResult, 5);
  EXPECT_EQ(LastOsError, 0);
  EXPECT_EQ(in.BufferEnd, 0);
  EXPECT_EQ(in.BufferPos, 0);
  EXPECT_EQ(OsReads(), 2u);
}

TEST_F(LineInputTest, BrokenPipeIsEndOfInput) {
  Script({"abc"});
  fake_platform::Fake().read_replies.push_back({"", -1, platform::kErrorBrokenPipe});
  fake_platform::Fake().read_replies.push_back({"never read\n"});
  EXPECT_EQ(ReadText(), "abc");
  EXPECT_TRUE(ReadMetEndOfInput());
  EXPECT_EQ(IoResult, 0);
  EXPECT_EQ(LastOsError, 0);
  EXPECT_EQ(OsReads(), 2u);
}

TEST_F(LineInputTest, ReadCharsStopsAtMax) {
  Script({"abcdef\n"});
  char chars[4] = {};
  EXPECT_EQ(ReadChars(in, chars, 4), 4);
  EXPECT_EQ(std::string(chars, 4), "abcd");
  EXPECT_FALSE(ReadMetEndOfInput());
  EXPECT_EQ(ReadChars(in, chars, 0), 0);
  EXPECT_EQ(in.BufferPos, 4);
}

}  // namespace
