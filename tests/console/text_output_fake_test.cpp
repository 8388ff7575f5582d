// Text output over the scripted platform, which records every OS write, so that each case shows
// both the bytes and how they were cut into writes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/run_error_numbers.h"
#include "console/standard_streams.h"
#include "console/text_output.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/support/fake_console.h"

namespace {

using fake_platform::Fake;
using Writes = std::vector<std::string>;

constexpr platform::Handle kStdOut = 1;

// Every OS write to standard output, one string per write.
Writes WritesToStdOut() {
  Writes writes;
  for (const fake_platform::Call& call : Fake().writes) {
    if (call.handle == kStdOut) writes.push_back(call.bytes);
  }
  return writes;
}

class TextOutputTest : public FakeConsoleTest {
 protected:
  void TearDown() override { IoResult = 0; }

  // The bytes of one write operation ended by WriteEnd, and a fresh record of writes after it.
  std::string Ended() {
    WriteEnd(out);
    std::string bytes = fake_platform::WrittenTo(kStdOut);
    Fake().writes.clear();
    return bytes;
  }

  TextStream& out = StandardOutput();
};

TEST_F(TextOutputTest, ShortTextsInFields) {
  struct Row {
    std::int32_t width;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {5, "ab", "   ab"}, {2, "ab", "ab"},  {1, "ab", "ab"},
      {0, "ab", "ab"},    {-3, "ab", "ab"}, {4, "0123456789", "0123456789"},
      {3, "", "   "},     {0, "", ""},      {INT_MIN, "x", "x"},
  };
  for (const Row& row : rows) {
    WriteShortText(row.width, out, ShortText(row.text));
    EXPECT_EQ(Ended(), row.expected) << "width " << row.width << ", text '" << row.text << "'";
  }
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TextOutputTest, DynamicTextsInFields) {
  WriteDynamicText(3, out, nullptr);
  EXPECT_EQ(Ended(), "   ");
  WriteDynamicText(0, out, nullptr);
  EXPECT_EQ(Ended(), "");
  const DynamicText empty;
  WriteDynamicText(2, out, &empty);
  EXPECT_EQ(Ended(), "  ");
  const DynamicText text("xyz");
  WriteDynamicText(5, out, &text);
  EXPECT_EQ(Ended(), "  xyz");
  WriteDynamicText(-1, out, &text);
  EXPECT_EQ(Ended(), "xyz");
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TextOutputTest, IntegersInFields) {
  struct SignedRow {
    std::int32_t width;
    std::int32_t value;
    std::string expected;
  };
  const SignedRow signed_rows[] = {
      {0, INT32_MIN, "-2147483648"},
      {0, 0, "0"},
      {4, -7, "  -7"},
      {2, -7, "-7"},
      {1, 12345, "12345"},
      {0, INT32_MAX, "2147483647"},
      {6, 1990, "  1990"},
      {12, -1, "          -1"},
  };
  for (const SignedRow& row : signed_rows) {
    WriteInt32(row.width, out, row.value);
    EXPECT_EQ(Ended(), row.expected) << "width " << row.width << ", value " << row.value;
  }
  struct UnsignedRow {
    std::int32_t width;
    std::uint32_t value;
    std::string expected;
  };
  const UnsignedRow unsigned_rows[] = {
      {0, 4294967295u, "4294967295"},
      {0, 0, "0"},
      {12, 4294967295u, "  4294967295"},
      {0, 2147483648u, "2147483648"},
  };
  for (const UnsignedRow& row : unsigned_rows) {
    WriteUInt32(row.width, out, row.value);
    EXPECT_EQ(Ended(), row.expected) << "width " << row.width << ", value " << row.value;
  }
  EXPECT_EQ(IoResult, 0);
}

TEST(NumberTextTest, KeepsAtMostMaxCharacters) {
  struct Row {
    std::int32_t value;
    int max;
    std::string expected;
  };
  const Row rows[] = {
      {-12345, 3, "-12"},
      {-12345, 1, "-"},
      {-5, 0, ""},
      {12345, 2, "12"},
      {INT32_MIN, 11, "-2147483648"},
      {INT32_MIN, 5, "-2147"},
      {7, 255, "7"},
      {0, 1, "0"},
  };
  for (const Row& row : rows) {
    ShortText text(std::string(200, 'z'));  // earlier contents are replaced
    Int32ToText(row.value, text, row.max);
    EXPECT_EQ(text.View(), row.expected) << "value " << row.value << ", max " << row.max;
  }
  ShortText text;
  UInt32ToText(4294967295u, text, 4);
  EXPECT_EQ(text.View(), "4294");
  UInt32ToText(0, text, 0);
  EXPECT_EQ(text.View(), "");
  UInt32ToText(4294967295u, text, 255);
  EXPECT_EQ(text.View(), "4294967295");
}

TEST_F(TextOutputTest, FullBufferWaitsForTheNextTransfer) {
  WriteShortText(0, out, ShortText(std::string(200, 'a')));
  WriteShortText(0, out, ShortText(std::string(56, 'b')));
  EXPECT_EQ(out.BufferPos, 256);
  EXPECT_TRUE(Fake().writes.empty());

  WriteShortText(0, out, ShortText("c"));
  EXPECT_EQ(WritesToStdOut(), Writes{std::string(200, 'a') + std::string(56, 'b')});
  EXPECT_EQ(out.BufferPos, 1);
  EXPECT_EQ(Ended(), std::string(200, 'a') + std::string(56, 'b') + "c");
}

TEST_F(TextOutputTest, ItemOf257BytesIsOneWriteOf256AndOneByteBuffered) {
  const DynamicText text(std::string(256, 'x') + "y");
  WriteDynamicText(0, out, &text);
  EXPECT_EQ(WritesToStdOut(), Writes{std::string(256, 'x')});
  EXPECT_EQ(out.BufferPos, 1);
  WriteEnd(out);
  EXPECT_EQ(WritesToStdOut(), (Writes{std::string(256, 'x'), "y"}));
}

TEST_F(TextOutputTest, WriteOperationIsOneOsWrite) {
  WriteShortText(0, out, ShortText("Year: "));
  WriteInt32(0, out, 2024);
  WriteShortText(0, out, ShortText("? "));
  EXPECT_TRUE(Fake().writes.empty());
  WriteEnd(out);
  WriteShortText(0, out, ShortText("born in "));
  WriteUInt32(0, out, 1990);
  WriteLineEnd(out);
  EXPECT_EQ(WritesToStdOut(), (Writes{"Year: 2024? ", "born in 1990\r\n"}));
  EXPECT_EQ(out.BufferPos, 0);
}

TEST_F(TextOutputTest, LineEndSplitAcrossAFullBuffer) {
  WriteShortText(0, out, ShortText(std::string(255, 'x')));
  WriteLineEnd(out);
  EXPECT_EQ(WritesToStdOut(), (Writes{std::string(255, 'x') + "\r", "\n"}));
  EXPECT_EQ(out.BufferPos, 0);
}

TEST_F(TextOutputTest, LineThatExactlyFillsTheBufferIsOneWrite) {
  WriteShortText(0, out, ShortText(std::string(254, 'x')));
  WriteLineEnd(out);
  EXPECT_EQ(WritesToStdOut(), Writes{std::string(254, 'x') + "\r\n"});
}

TEST_F(TextOutputTest, LongLineIsOneWritePerFullBufferThenTheRestWithTheLineEnd) {
  std::string line;
  for (int i = 0; i < 600; ++i) line += static_cast<char>('a' + i % 26);
  const DynamicText text(line);
  WriteDynamicText(0, out, &text);
  WriteLineEnd(out);
  EXPECT_EQ(WritesToStdOut(),
            (Writes{line.substr(0, 256), line.substr(256, 256), line.substr(512) + "\r\n"}));
}

// A line of two texts copied under one room test must leave the OS writes, the buffer and the
// code that its item writes leave, wherever the buffer stands and whatever the line end is.
TEST_F(TextOutputTest, LineOfTwoTextsInPlaceWritesAsItsItems) {
  const std::int32_t lengths[] = {0, 1, 31, 32, 33, 100, 255};
  const std::int32_t filled[] = {0, 1, 100, 150, 200, 230, 254};
  const LineEndText line_ends[] = {{2, {'\r', '\n', 0}}, {1, {'\n', 0, 0}}, {3, {'a', 'b', 'c'}}};
  struct Result {
    Writes writes;
    std::string buffered;
    std::uint16_t code;
    bool operator==(const Result&) const = default;
  };
  int in_place = 0;
  for (const LineEndText& line_end : line_ends) {
    for (const std::int32_t before : filled) {
      for (const std::int32_t first : lengths) {
        for (const std::int32_t second : lengths) {
          const ShortText first_text(std::string(static_cast<std::size_t>(first), 'f'));
          const ShortText second_text(std::string(static_cast<std::size_t>(second), 's'));
          auto write = [&](bool at_once) {
            StartFakeConsole();
            out.LineEnd = line_end;
            const DynamicText already(static_cast<std::size_t>(before), 'b');
            WriteDynamicText(0, out, &already);
            Fake().writes.clear();
            if (!at_once || !WroteLineInPlace(out, first_text, second_text)) {
              WriteShortText(0, out, first_text);
              WriteShortText(0, out, second_text);
              WriteLineEnd(out);
            } else {
              ++in_place;
            }
            return Result{WritesToStdOut(), std::string(out.Buffer, out.BufferPos), IoResult};
          };
          const Result items = write(false);
          EXPECT_EQ(write(true), items) << before << " bytes before, texts of " << first << " and "
                                        << second << ", line end of " << int{line_end.length};
        }
      }
    }
  }
  EXPECT_GT(in_place, 0);

  StartFakeConsole();
  IoResult = 2;
  EXPECT_FALSE(WroteLineInPlace(out, ShortText("a"), ShortText("b"))) << "a code pending";
  IoResult = 0;
  EXPECT_FALSE(WroteLineInPlace(StandardInput(), ShortText("a"), ShortText("b")));
  EXPECT_EQ(IoResult, 0) << "the item writes set the code of a stream not open for output";
}

TEST_F(TextOutputTest, BlanksOfAWideFieldCrossTheBuffer) {
  WriteShortText(300, out, ShortText("ab"));
  EXPECT_EQ(WritesToStdOut(), Writes{std::string(256, ' ')});
  EXPECT_EQ(out.BufferPos, 44);
  WriteEnd(out);
  EXPECT_EQ(WritesToStdOut(), (Writes{std::string(256, ' '), std::string(42, ' ') + "ab"}));
}

TEST_F(TextOutputTest, FailedTransferDoesNotStopTheRestOfTheItem) {
  Fake().write_replies.push_back({"", 10});  // the first write takes only 10 bytes
  const DynamicText text(std::string(600, 'q'));
  WriteDynamicText(0, out, &text);
  ASSERT_EQ(Fake().writes.size(), 2u);  // each full buffer is attempted
  EXPECT_EQ(Fake().writes[0].requested, 256);
  EXPECT_EQ(Fake().writes[1].requested, 256);
  EXPECT_EQ(IoResult, kIoDiskFull);
  EXPECT_EQ(out.BufferPos, 88);
}

TEST_F(TextOutputTest, PendingCodeStopsItemWritesButNotWriteEnd) {
  WriteShortText(0, out, ShortText("abc"));
  IoResult = kIoDiskFull;
  const DynamicText text("dyn");
  WriteShortText(0, out, ShortText("def"));
  WriteDynamicText(4, out, &text);
  WriteInt32(0, out, 5);
  WriteUInt32(0, out, 6);
  WriteLineEnd(out);
  EXPECT_EQ(out.BufferPos, 3);
  EXPECT_TRUE(Fake().writes.empty());
  WriteEnd(out);
  EXPECT_EQ(WritesToStdOut(), Writes{"abc"});
  EXPECT_EQ(IoResult, kIoDiskFull);
}

TEST_F(TextOutputTest, WriteEndLooksAtNoMode) {
  WriteShortText(0, out, ShortText("abc"));
  out.Mode = ModeClosed;
  WriteEnd(out);
  EXPECT_EQ(WritesToStdOut(), Writes{"abc"});
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TextOutputTest, WritingToStandardInputIsNotOpenForOutput) {
  TextStream& in = StandardInput();
  const DynamicText text("t");
  using Operation = void (*)(TextStream&, const DynamicText&);
  const Operation operations[] = {
      [](TextStream& s, const DynamicText&) { WriteShortText(0, s, ShortText("x")); },
      [](TextStream& s, const DynamicText& t) { WriteDynamicText(0, s, &t); },
      [](TextStream& s, const DynamicText&) { WriteInt32(3, s, 1); },
      [](TextStream& s, const DynamicText&) { WriteUInt32(3, s, 1); },
      [](TextStream& s, const DynamicText&) { WriteLineEnd(s); },
  };
  for (const Operation operation : operations) {
    operation(in, text);
    EXPECT_EQ(IoResult, kIoNotOpenForOutput);
    EXPECT_EQ(in.BufferPos, 0);
    IoResult = 0;
  }
  WriteEnd(in);  // no FlushSlot: nothing happens
  EXPECT_EQ(IoResult, 0);
  EXPECT_TRUE(Fake().writes.empty());
}

TEST_F(TextOutputTest, WritingToAStreamNotOpenIsNotOpen) {
  for (const std::int32_t mode : {ModeClosed, ModeInOut, ModeAppend, 0}) {
    out.Mode = mode;
    WriteShortText(2, out, ShortText("x"));
    EXPECT_EQ(IoResult, kIoFileNotOpen) << "mode " << mode;
    IoResult = 0;
    WriteInt32(0, out, 1);
    EXPECT_EQ(IoResult, kIoFileNotOpen) << "mode " << mode;
    IoResult = 0;
    WriteLineEnd(out);
    EXPECT_EQ(IoResult, kIoFileNotOpen) << "mode " << mode;
    IoResult = 0;
    EXPECT_EQ(out.BufferPos, 0) << "mode " << mode;
  }
  EXPECT_TRUE(Fake().writes.empty());
}

}  // namespace
