// Text output over the scripted platform, which records every OS write, so that each case shows
// both the bytes and how they were cut into writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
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

// It has to equal the handle that the fixture binds StandardOutput to, because the recorded writes
// are filtered by it.
constexpr platform::Handle kStdOut = 1;
// The cases below rely on its size. It must exceed 200 for the two-part fill and stay small enough
// that a field of 300 and an item of 600 bytes cross it once and twice, with a rest left over.
constexpr std::int32_t kBuffer = kStreamBufferSize;

// Every OS write to standard output, one string per write.
Writes WritesToStdOut() {
  // The writes stay separate strings, unlike the joined bytes of WrittenTo, so a test can tell one
  // write of "ab" from writes of "a" and "b".
  Writes writes;
  for (const fake_platform::Call& call : Fake().writes) {
    if (call.handle == kStdOut) writes.push_back(call.bytes);
  }
  return writes;
}

class TextOutputTest : public FakeConsoleTest {
 protected:
  // A code left pending would make the item writes of a later test do nothing.
  void TearDown() override { IoResult = 0; }

  // The bytes of one write operation ended by WriteEnd, and a fresh record of writes after it.
  std::string Ended() {
    // The bytes are read before the record is cleared. With the clearing, each row of a table is
    // compared with its own output alone.
    WriteEnd(out);
    std::string bytes = fake_platform::WrittenTo(kStdOut);
    Fake().writes.clear();
    return bytes;
  }

  // Taken when the fixture is built, before SetUp, and still used after StartFakeConsole runs
  // again: the stream's record has to keep its address when the streams are reopened.
  TextStream& out = StandardOutput();
};

TEST_F(TextOutputTest, ShortTextsInFields) {
  struct Row {
    std::int32_t width;
    std::string text;
    std::string expected;
  };
  // The width is a minimum and never cuts: "ab" in 5 gets 5 - 2 = 3 blanks, and ten characters in
  // 4 stay whole. INT_MIN is there for the subtraction, since INT_MIN - 1 does not fit in 32 bits
  // and must not turn into a huge count of blanks.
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
  // A null pointer stands for the empty text: no characters, but the field is still filled with
  // its 3 blanks.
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
  // The sign counts towards the width, so -7 in 4 gets two blanks. INT32_MIN has no positive
  // counterpart in 32 bits, so a conversion that simply negates the value fails on that row.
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
  // Both large values have the top bit set; read as signed they would come out negative,
  // 4294967295 as -1.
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
  // The cut keeps the front of the text and counts the sign: -12345 with room for 3 leaves "-12".
  // INT32_MIN needs 11 characters, the longest text of a signed value.
  const Row rows[] = {
      {-12345, 3, "-12"},
      {-12345, 1, "-"},
      {-5, 0, ""},
      {12345, 2, "12"},
      {INT32_MIN, 11, "-2147483648"},
      {INT32_MIN, 5, "-2147"},
      {7, kMaxShortText, "7"},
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
  // The text still holds "4294" from the call before, so a maximum of 0 has to empty it, not
  // merely add nothing.
  UInt32ToText(0, text, 0);
  EXPECT_EQ(text.View(), "");
  UInt32ToText(4294967295u, text, kMaxShortText);
  EXPECT_EQ(text.View(), "4294967295");
}

TEST_F(TextOutputTest, FullBufferWaitsForTheNextTransfer) {
  WriteShortText(0, out, ShortText(std::string(200, 'a')));
  WriteShortText(0, out, ShortText(std::string(kBuffer - 200, 'b')));
  // An exact fit stays buffered. The transfer comes only when a further byte finds no room, here
  // the "c".
  EXPECT_EQ(out.BufferPos, kBuffer);
  EXPECT_TRUE(Fake().writes.empty());

  WriteShortText(0, out, ShortText("c"));
  EXPECT_EQ(WritesToStdOut(), Writes{std::string(200, 'a') + std::string(kBuffer - 200, 'b')});
  EXPECT_EQ(out.BufferPos, 1);
  // The record was not cleared since the first transfer, so the joined bytes hold the full buffer
  // and the late "c".
  EXPECT_EQ(Ended(), std::string(200, 'a') + std::string(kBuffer - 200, 'b') + "c");
}

TEST_F(TextOutputTest, ItemOneByteLongerThanTheBufferIsOneWriteAndOneByteBuffered) {
  const DynamicText text(std::string(kBuffer, 'x') + "y");
  WriteDynamicText(0, out, &text);
  EXPECT_EQ(WritesToStdOut(), Writes{std::string(kBuffer, 'x')});
  EXPECT_EQ(out.BufferPos, 1);
  WriteEnd(out);
  EXPECT_EQ(WritesToStdOut(), (Writes{std::string(kBuffer, 'x'), "y"}));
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
  // The items gather in the buffer until something ends the operation: WriteEnd after the
  // question, WriteLineEnd by itself after the second text, since standard output has a flush
  // slot.
  EXPECT_EQ(WritesToStdOut(), (Writes{"Year: 2024? ", "born in 1990\r\n"}));
  EXPECT_EQ(out.BufferPos, 0);
}

TEST_F(TextOutputTest, LineEndSplitAcrossAFullBuffer) {
  WriteShortText(0, out, ShortText(std::string(kBuffer - 1, 'x')));
  WriteLineEnd(out);
  // One byte of room is left, which the carriage return takes. The line feed finds the buffer
  // full, forces the transfer and then goes out alone with the flush.
  EXPECT_EQ(WritesToStdOut(), (Writes{std::string(kBuffer - 1, 'x') + "\r", "\n"}));
  EXPECT_EQ(out.BufferPos, 0);
}

TEST_F(TextOutputTest, LineThatExactlyFillsTheBufferIsOneWrite) {
  WriteShortText(0, out, ShortText(std::string(kBuffer - 2, 'x')));
  WriteLineEnd(out);
  // The line feed takes the last free byte, so the flush at the line end sends everything and no
  // empty write follows.
  EXPECT_EQ(WritesToStdOut(), Writes{std::string(kBuffer - 2, 'x') + "\r\n"});
}

TEST_F(TextOutputTest, LongLineIsOneWritePerFullBufferThenTheRestWithTheLineEnd) {
  std::string line;
  // Changing letters show a piece that starts at the wrong offset, which a run of one letter would
  // hide.
  for (int i = 0; i < 600; ++i) line += static_cast<char>('a' + i % 26);
  const DynamicText text(line);
  WriteDynamicText(0, out, &text);
  WriteLineEnd(out);
  EXPECT_EQ(WritesToStdOut(), (Writes{line.substr(0, kBuffer), line.substr(kBuffer, kBuffer),
                                      line.substr(2 * kBuffer) + "\r\n"}));
}

// The stream as the rules say every write leaves it: the whole buffer, its position and the
// OS writes, with copies of exactly the bytes written.
struct BufferModel {
  // All kStreamBufferSize bytes, including stale ones from pos onwards, so that the comparison
  // also catches bytes changed outside the text written.
  std::string image;
  std::int32_t pos;
  Writes writes;
  bool operator==(const BufferModel&) const = default;

  void Put(const std::string& bytes) {
    std::size_t from = 0;
    std::size_t count = bytes.size();
    std::size_t room = kStreamBufferSize - static_cast<std::size_t>(pos);
    // Strictly greater, so an exact fit stays in the buffer. With pos at the end, room is 0: one
    // more byte first sends the whole image, then lands at position 0.
    while (count > room) {
      image.replace(static_cast<std::size_t>(pos), room, bytes, from, room);
      writes.push_back(image.substr(0, kStreamBufferSize));
      pos = 0;
      from += room;
      count -= room;
      room = kStreamBufferSize;
    }
    // Bytes behind the new position keep their earlier contents; after a transfer the old buffer
    // is still there under the new text.
    image.replace(static_cast<std::size_t>(pos), count, bytes, from, count);
    pos += static_cast<std::int32_t>(count);
  }
  void Flush() {
    // An empty buffer gives no write at all, and the image stays as it is, since a flush only
    // moves the position.
    if (pos > 0) writes.push_back(image.substr(0, static_cast<std::size_t>(pos)));
    pos = 0;
  }
};

// Every output path at every fill level of the buffer: the buffer, its position and the OS
// writes must be the model's, byte for byte, and the memory behind the buffer (the rest of the
// record and the next stream's record) must stay as it was. A room test one byte too generous
// writes past the buffer; a copy of more bytes than the text holds changes bytes the model keeps.
TEST_F(TextOutputTest, EveryWriteKeepsToItsBytes) {
  // Lengths on both sides of 16 and 32, where a copy made in blocks would change its path, along
  // with the empty and the longest short text.
  const std::int32_t lengths[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 64, 200, kMaxShortText};
  struct Operation {
    std::string name;
    std::function<void(TextStream&)> write;
    // What the model puts in one go: the padding of the field followed by the text.
    std::string blanks_then_bytes;
    bool ends_line;
  };
  std::vector<Operation> operations;
  for (const std::int32_t length : lengths) {
    // The lambdas below capture this by value because they run after the loop has destroyed it.
    const std::string text(static_cast<std::size_t>(length), 't');
    operations.push_back({"short text of " + std::to_string(length),
                          [text](TextStream& s) { WriteShortText(0, s, ShortText(text)); }, text,
                          false});
    // A text of 33 gets 7 blanks and one of 64 gets none. Without std::max the count of -24 would
    // turn into an enormous size in the cast.
    operations.push_back(
        {"short text of " + std::to_string(length) + " in a field of 40",
         [text](TextStream& s) { WriteShortText(40, s, ShortText(text)); },
         std::string(static_cast<std::size_t>(std::max(40 - length, 0)), ' ') + text, false});
    operations.push_back({"dynamic text of " + std::to_string(length),
                          [text](TextStream& s) {
                            const DynamicText dynamic(text);
                            WriteDynamicText(0, s, &dynamic);
                          },
                          text, false});
  }
  operations.push_back(
      {"Int32", [](TextStream& s) { WriteInt32(0, s, INT32_MIN); }, "-2147483648", false});
  operations.push_back(
      {"UInt32", [](TextStream& s) { WriteUInt32(12, s, 4294967295u); }, "  4294967295", false});
  operations.push_back({"line end", [](TextStream& s) { WriteLineEnd(s); }, "\r\n", true});

  // The memory from the end of the buffer to the end of the next record.
  TextStream& neighbour = StandardStreamRecord(standard_stream::kError);
  // The watched range runs from the end of the inline buffer through the following record; the
  // assertion below makes sure that the two records really adjoin. Fields that a write changes,
  // such as BufferPos, must lie in front of InlineBuffer, or the range would differ after every
  // write.
  const char* behind_begin = out.InlineBuffer + kStreamBufferSize;
  const char* behind_end = reinterpret_cast<const char*>(&neighbour + 1);
  ASSERT_EQ(reinterpret_cast<const char*>(&out + 1), reinterpret_cast<const char*>(&neighbour));

  // Differs from the 'b' of the earlier bytes and from everything the operations write, so a stray
  // byte in the unused part shows.
  constexpr char kUnwritten = '\xa5';
  for (const Operation& operation : operations) {
    // The upper bound is included: a completely full buffer that still waits for its transfer is a
    // regular state.
    for (std::int32_t before = 0; before <= kStreamBufferSize; ++before) {
      // Each round needs an empty record of writes and a freshly opened stream. The buffer is
      // filled afterwards, because opening a stream clears it.
      StartFakeConsole();
      std::memset(out.InlineBuffer, kUnwritten, kStreamBufferSize);
      std::memset(out.InlineBuffer, 'b', static_cast<std::size_t>(before));
      out.BufferPos = before;
      const std::string behind(behind_begin, behind_end);
      // The model starts from the same bytes and position as the stream, with no writes yet.
      BufferModel model{std::string(out.InlineBuffer, kStreamBufferSize), before, {}};
      model.Put(operation.blanks_then_bytes);
      if (operation.ends_line) model.Flush();

      operation.write(out);
      const BufferModel written{std::string(out.InlineBuffer, kStreamBufferSize), out.BufferPos,
                                WritesToStdOut()};
      ASSERT_EQ(std::string(behind_begin, behind_end), behind)
          << operation.name << ", " << before << " bytes before";
      ASSERT_EQ(written, model) << operation.name << ", " << before << " bytes before";
      ASSERT_EQ(IoResult, 0) << operation.name << ", " << before << " bytes before";
    }
  }
}

TEST_F(TextOutputTest, BlanksOfAWideFieldCrossTheBuffer) {
  WriteShortText(300, out, ShortText("ab"));
  EXPECT_EQ(WritesToStdOut(), Writes{std::string(kBuffer, ' ')});
  // The field is 298 blanks and "ab". The first kBuffer blanks leave as one write, and the
  // remaining 300 - kBuffer bytes wait for WriteEnd.
  EXPECT_EQ(out.BufferPos, 300 - kBuffer);
  WriteEnd(out);
  EXPECT_EQ(WritesToStdOut(),
            (Writes{std::string(kBuffer, ' '), std::string(300 - kBuffer - 2, ' ') + "ab"}));
}

TEST_F(TextOutputTest, FailedTransferDoesNotStopTheRestOfTheItem) {
  Fake().write_replies.push_back({"", 10});  // the first write takes only 10 bytes
  const DynamicText text(std::string(600, 'q'));
  WriteDynamicText(0, out, &text);
  ASSERT_EQ(Fake().writes.size(), 2u);  // each full buffer is attempted
  EXPECT_EQ(Fake().writes[0].requested, kBuffer);
  EXPECT_EQ(Fake().writes[1].requested, kBuffer);
  // The second write succeeds, yet the code of the first one must survive it.
  EXPECT_EQ(IoResult, kIoDiskFull);
  // The failed transfer also empties the buffer: its untaken bytes are dropped, not kept for
  // another attempt, and only the rest of the item remains.
  EXPECT_EQ(out.BufferPos, 600 - 2 * kBuffer);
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
  // Only "abc" is buffered. Each item write looks at IoResult before it adds anything, unlike the
  // failure inside an item above, which does not stop that item.
  EXPECT_EQ(out.BufferPos, 3);
  EXPECT_TRUE(Fake().writes.empty());
  WriteEnd(out);
  // WriteEnd sends what was buffered before the error and leaves the pending code for the caller
  // to collect.
  EXPECT_EQ(WritesToStdOut(), Writes{"abc"});
  EXPECT_EQ(IoResult, kIoDiskFull);
}

TEST_F(TextOutputTest, WriteEndLooksAtNoMode) {
  WriteShortText(0, out, ShortText("abc"));
  // Closed only after the bytes are buffered: the flush has to go by the stream's slot, not by its
  // mode.
  out.Mode = ModeClosed;
  WriteEnd(out);
  EXPECT_EQ(WritesToStdOut(), Writes{"abc"});
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TextOutputTest, WritingToStandardInputIsNotOpenForOutput) {
  TextStream& in = StandardInput();
  const DynamicText text("t");
  using Operation = void (*)(TextStream&, const DynamicText&);
  // Lambdas without captures convert to plain function pointers, which is why the dynamic text
  // comes in as a parameter.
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
    // A pending code would make the next operation return early, and the check would then see the
    // old code instead of its own.
    IoResult = 0;
  }
  WriteEnd(in);  // no FlushSlot: nothing happens
  EXPECT_EQ(IoResult, 0);
  EXPECT_TRUE(Fake().writes.empty());
}

TEST_F(TextOutputTest, WritingToAStreamNotOpenIsNotOpen) {
  for (const std::int32_t mode : {ModeClosed, ModeInOut, ModeAppend, 0}) {
    // Only Mode changes; handle and slots stay usable, so the refusal comes from the mode alone.
    // Input mode has its own code, tested above, while these four all count as not open.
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
    // Neither the blank of the field of 2 nor the text may have reached the buffer.
    EXPECT_EQ(out.BufferPos, 0) << "mode " << mode;
  }
  EXPECT_TRUE(Fake().writes.empty());
}

}  // namespace
