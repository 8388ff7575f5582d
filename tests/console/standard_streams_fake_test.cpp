// The stream record's initial values and the binding of the five standard streams to the
// standard handles, over the scripted platform, which hands out chosen handle values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/run_error_numbers.h"
#include "console/standard_streams.h"
#include "console/text_output.h"
#include "console/transfers.h"
#include "tests/fake_platform/fake_platform.h"

namespace {

using fake_platform::Fake;

// Three distinct values, so a stream bound to the wrong standard handle fails its check instead of
// matching by chance.
constexpr platform::Handle kInputHandle = 10;
constexpr platform::Handle kOutputHandle = 11;
constexpr platform::Handle kErrorHandle = 12;
// A nonzero fill: a field that InitTextStream forgets keeps this pattern, where memory that
// happened to be zero would hide the omission.
constexpr unsigned char kGarbage = 0xA5;

class StandardStreamsTest : public ::testing::Test {
 protected:
  // Reset comes first so that it cannot undo the scripted handles, and the handles come before
  // OpenStandardStreams, which binds the streams to the values it finds at that moment.
  void SetUp() override {
    fake_platform::Reset();
    Fake().std_handles[0] = kInputHandle;
    Fake().std_handles[1] = kOutputHandle;
    Fake().std_handles[2] = kErrorHandle;
    OpenStandardStreams();
    IoResult = 0;
  }
};

void ExpectLineEndIsCrLf(const TextStream& stream) {
  EXPECT_EQ(stream.LineEnd.length, 2);
  EXPECT_EQ(stream.LineEnd.chars[0], '\r');
  EXPECT_EQ(stream.LineEnd.chars[1], '\n');
}

TEST(InitTextStreamTest, FillsEveryField) {
  TextStream stream;
  std::memset(&stream, kGarbage, sizeof stream);
  InitTextStream(stream, ShortText("data.txt"));
  EXPECT_EQ(stream.Handle, InvalidHandle);
  EXPECT_EQ(stream.Mode, ModeClosed);
  EXPECT_EQ(stream.BufferSize, kStreamBufferSize);
  EXPECT_EQ(stream.BufferPos, 0);
  EXPECT_EQ(stream.BufferEnd, 0);
  EXPECT_EQ(stream.Buffer, stream.InlineBuffer);
  // Only the presence of the slot is checked here; the binding test below calls it to see what it
  // does.
  EXPECT_NE(stream.OpenSlot, nullptr);
  EXPECT_EQ(stream.TransferSlot, nullptr);
  EXPECT_EQ(stream.FlushSlot, nullptr);
  EXPECT_EQ(stream.CloseSlot, nullptr);
  ExpectLineEndIsCrLf(stream);
  EXPECT_EQ(stream.LineEnd.chars[2], 0);
  EXPECT_STREQ(stream.Name, "data.txt");
  // The zero fill reaches every byte that no step sets.
  for (int i = 8; i < kStreamNameSize; ++i) ASSERT_EQ(stream.Name[i], 0) << i;
  for (int i = 0; i < kStreamBufferSize; ++i) ASSERT_EQ(stream.InlineBuffer[i], 0) << i;
}

TEST(InitTextStreamTest, KeepsALongestNameWithItsTerminator) {
  TextStream stream;
  std::memset(&stream, kGarbage, sizeof stream);
  const std::string name(kMaxShortText, 'n');
  InitTextStream(stream, ShortText(name));
  EXPECT_EQ(std::string(stream.Name), name);
  // The longest name ends at index kMaxShortText - 1, so Name needs at least kMaxShortText + 1
  // bytes to hold the zero as well.
  EXPECT_EQ(stream.Name[kMaxShortText], 0);
}

TEST_F(StandardStreamsTest, BindsTheFiveStreamsToTheStandardHandles) {
  struct Expected {
    const char* name;
    // A reference, so the checks look at the live stream and not at a copy made when the table was
    // built.
    TextStream& stream;
    platform::Handle handle;
    std::int32_t mode;
    StreamSlot transfer;
    StreamSlot flush;
  };
  const Expected table[] = {
      {"StandardInput", StandardInput(), kInputHandle, ModeInput, ReadTransfer, nullptr},
      {"StandardOutput", StandardOutput(), kOutputHandle, ModeOutput, WriteTransfer, WriteTransfer},
      {"StandardError", StandardError(), kErrorHandle, ModeOutput, WriteTransfer, WriteTransfer},
      {"ReportOutput", ReportOutput(), kOutputHandle, ModeOutput, WriteTransfer, WriteTransfer},
      {"ReportErrorOutput", ReportErrorOutput(), kErrorHandle, ModeOutput, WriteTransfer,
       WriteTransfer},
  };
  for (const Expected& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.stream.Handle, row.handle);
    EXPECT_EQ(row.stream.Mode, row.mode);
    EXPECT_EQ(row.stream.TransferSlot, row.transfer);
    EXPECT_EQ(row.stream.FlushSlot, row.flush);
    EXPECT_EQ(row.stream.CloseSlot, HandleClose);
    // Nothing opens a standard stream by name: its open slot refuses and leaves it closed.
    TextStream opened_by_name = row.stream;
    opened_by_name.OpenSlot(opened_by_name);
    EXPECT_EQ(opened_by_name.Mode, ModeClosed);
    EXPECT_EQ(IoResult, kIoFileNotAssigned);
    // The code is global to the thread; cleared here, it cannot pass for the result of the next
    // row's open slot.
    IoResult = 0;
    EXPECT_EQ(row.stream.BufferSize, kStreamBufferSize);
    EXPECT_EQ(row.stream.BufferPos, 0);
    EXPECT_EQ(row.stream.BufferEnd, 0);
    EXPECT_EQ(row.stream.Buffer, row.stream.InlineBuffer);
    EXPECT_STREQ(row.stream.Name, "");
    ExpectLineEndIsCrLf(row.stream);
  }
}

// Both streams sit on handle 11. "report " is written first but waits in its own buffer, and
// StandardOutput is ended first, so the handle receives "standard " and then "report ".
TEST_F(StandardStreamsTest, SharedHandleKeepsSeparateBuffers) {
  WriteShortText(0, ReportOutput(), ShortText("report "));
  WriteShortText(0, StandardOutput(), ShortText("standard "));
  ASSERT_NE(StandardOutput().Buffer, ReportOutput().Buffer);
  // The bytes reach the handle in the order of the transfers, not of the writes.
  WriteEnd(StandardOutput());
  WriteEnd(ReportOutput());
  EXPECT_EQ(fake_platform::WrittenTo(kOutputHandle), "standard report ");
}

TEST_F(StandardStreamsTest, IsStandardHandleKnowsExactlyTheThreeHandles) {
  EXPECT_TRUE(IsStandardHandle(kInputHandle));
  EXPECT_TRUE(IsStandardHandle(kOutputHandle));
  EXPECT_TRUE(IsStandardHandle(kErrorHandle));
  EXPECT_FALSE(IsStandardHandle(0));
  EXPECT_FALSE(IsStandardHandle(13));
  EXPECT_FALSE(IsStandardHandle(InvalidHandle));
}

TEST_F(StandardStreamsTest, ReopeningReplacesTheStandardHandles) {
  Fake().std_handles[0] = 20;
  Fake().std_handles[1] = 21;
  Fake().std_handles[2] = InvalidHandle;  // stored as it is, not tested
  OpenStandardStreams();
  // Rebinding drops the earlier values: 10 and 11 stop being standard handles as soon as 20 and 21
  // take their places.
  EXPECT_FALSE(IsStandardHandle(kInputHandle));
  EXPECT_FALSE(IsStandardHandle(kOutputHandle));
  EXPECT_TRUE(IsStandardHandle(21));
  EXPECT_TRUE(IsStandardHandle(InvalidHandle));
  EXPECT_EQ(StandardError().Handle, InvalidHandle);
  EXPECT_EQ(StandardError().Mode, ModeOutput);
}

TEST_F(StandardStreamsTest, OutputStreamOnAnOtherHandleHasNoFlushSlot) {
  TextStream file;
  // 30 is none of the three handles bound in SetUp. Mode, transfer slot and close slot come out as
  // for StandardOutput; the missing flush slot is the one difference that the rest of the test
  // depends on.
  OpenStandardStream(file, ModeOutput, 30);
  EXPECT_EQ(file.Mode, ModeOutput);
  EXPECT_EQ(file.TransferSlot, WriteTransfer);
  EXPECT_EQ(file.FlushSlot, nullptr);
  EXPECT_EQ(file.CloseSlot, HandleClose);

  // Its bytes wait for a full buffer or a flush: a write end does not hand them over.
  WriteShortText(0, file, ShortText("waiting"));
  WriteLineEnd(file);
  WriteEnd(file);
  EXPECT_TRUE(Fake().writes.empty());
  // Seven bytes of "waiting" and the two of the line end are still buffered.
  EXPECT_EQ(file.BufferPos, 9);
}

TEST_F(StandardStreamsTest, EachThreadHasItsOwnStreamsAndResult) {
  WriteShortText(0, StandardOutput(), ShortText("main"));
  IoResult = 101;
  std::int32_t thread_mode_before = 0;
  // This and thread_buffered start at values that the checks below reject, so a result the thread
  // never stored is noticed.
  std::uint16_t thread_result = 1;
  std::int32_t thread_buffered = -1;
  std::thread other([&] {
    thread_mode_before = StandardOutput().Mode;
    thread_result = IoResult;
    OpenStandardStreams();
    WriteShortText(0, StandardOutput(), ShortText("other thread"));
    thread_buffered = StandardOutput().BufferPos;
  });
  // The thread writes the locals through references, so they may be read only after the join.
  other.join();
  EXPECT_EQ(thread_mode_before, 0);  // not opened until the thread opens its own
  EXPECT_EQ(thread_result, 0);
  // "other thread" is 12 bytes in that thread's buffer, while the 4 bytes of "main" still wait in
  // this one: neither the opening nor the write over there touched this thread's stream.
  EXPECT_EQ(thread_buffered, 12);
  EXPECT_EQ(StandardOutput().BufferPos, 4);
  EXPECT_EQ(IoResult, 101);
  IoResult = 0;
}

}  // namespace
