// The transfers between a stream's buffer and the OS, flushing and closing, over the scripted
// platform: short and failed writes, chosen error codes and consoles with chosen code pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/run_error_numbers.h"
#include "console/standard_streams.h"
#include "console/transfers.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/support/fake_console.h"

namespace {

using fake_platform::Fake;
using fake_platform::Reply;

// Checks the layer that moves bytes between a stream's buffer and the OS, and how OS errors end up
// in IoResult. The tests queue replies in the fake platform, giving the bytes to read or the count
// or error of a write, run a transfer, flush or close, and then look at the recorded calls, the
// buffer fields and the pending code. OsRead and OsWrite report failures through MapOsError, while
// the transfers above them add their own rules for end of input and for short writes. Many tests
// clear IoResult themselves because FlushStream and CloseStream do nothing while a code is
// pending.
constexpr platform::Handle kStdIn = 0;
constexpr platform::Handle kStdOut = 1;
constexpr platform::Handle kFileHandle = 7;

class TransfersTest : public FakeConsoleTest {
 protected:
  // Puts `bytes` into an output stream's buffer as if they had been written.
  static void Buffer(TextStream& stream, const std::string& bytes) {
    // Copies without a bounds check, so the bytes must fit behind BufferPos. It also ignores Mode
    // and IoResult, which lets tests fill closed streams or fill while a code is pending.
    std::memcpy(stream.Buffer + stream.BufferPos, bytes.data(), bytes.size());
    stream.BufferPos += static_cast<std::int32_t>(bytes.size());
  }

  // An output stream on a handle that is none of the standard ones: a file of the program's own.
  static void OpenFileStream(TextStream& stream, std::int32_t mode) {
    // Opened for output first and given its mode afterwards, so the slots are those of an output
    // stream whatever the mode. A difference in behaviour between modes then comes from the mode
    // alone.
    OpenStandardStream(stream, ModeOutput, kFileHandle);
    stream.Mode = mode;
  }

  TextStream& out = StandardOutput();
  TextStream& in = StandardInput();
};

TEST(MapOsErrorTest, EveryRowOfTheTable) {
  struct Row {
    std::int32_t os_error;
    std::uint16_t io_result;
  };
  // For the first group 19 gives 19 + 131 = 150. The conversion to 16 bits comes last, so -1, with
  // all bits set, ends as 0xFFFF.
  const Row rows[] = {
      {19, 150},      {25, 156}, {31, 162},          // device errors: c + 131
      {32, 5},        {145, 5},  {183, 5},           // sharing violation, not empty, exists
      {112, 101},                                    // disk full
      {18, 18},       {33, 33},  {2, 2},    {6, 6},  // any other: itself
      {0x10005, 5},                                  // above 65535: its low 16 bits
      {0x10013, 19},   // low bits 19: the rows are tried on the whole code, not on the low bits
      {0x10070, 112},  // likewise low bits 112
      {-1, 0xFFFF},
  };
  for (const Row& row : rows) {
    IoResult = 77;  // a pending code is replaced
    // The error travels through this variable, not a parameter; MapOsError takes it from here and
    // leaves 0 behind.
    LastOsError = row.os_error;
    MapOsError();
    EXPECT_EQ(IoResult, row.io_result) << "OS error " << row.os_error;
    EXPECT_EQ(LastOsError, 0) << "OS error " << row.os_error;
  }
  IoResult = 0;
}

TEST_F(TransfersTest, ReadTransferTakesWhatOneReadDelivers) {
  // More bytes than the buffer holds: the request is limited to the buffer size, so BufferEnd
  // stops at 256 although 300 are on offer.
  Fake().read_replies.push_back({std::string(300, 'r')});
  // A position left from earlier reading; the transfer has to put it back to 0 or the first five
  // new bytes would be skipped.
  in.BufferPos = 5;
  ReadTransfer(in);
  ASSERT_EQ(Fake().reads.size(), 1u);
  EXPECT_EQ(Fake().reads[0].handle, kStdIn);
  EXPECT_EQ(Fake().reads[0].requested, kStreamBufferSize);
  EXPECT_EQ(in.BufferEnd, kStreamBufferSize);
  EXPECT_EQ(in.BufferPos, 0);

  // Drops whatever remains of the long reply, so that the next read gets "abc".
  Fake().read_replies.clear();
  Fake().read_replies.push_back({"abc"});
  ReadTransfer(in);
  // Three bytes are a complete transfer; it does not go on reading until the buffer is full.
  EXPECT_EQ(in.BufferEnd, 3);
  EXPECT_EQ(std::string(in.Buffer, 3), "abc");
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TransfersTest, BrokenPipeOnReadIsTheEndOfInput) {
  Fake().read_replies.push_back({"", -1, platform::kErrorBrokenPipe});
  // A stale end: if it survived the broken pipe, the nine old bytes would be taken for new input
  // instead of an end of input.
  in.BufferEnd = 9;
  ReadTransfer(in);
  EXPECT_EQ(in.BufferEnd, 0);
  EXPECT_EQ(in.BufferPos, 0);
  EXPECT_EQ(IoResult, 0);
  EXPECT_EQ(LastOsError, 0);
}

TEST_F(TransfersTest, AnyOtherReadFailureGoesThroughTheMapping) {
  Fake().read_replies.push_back({"", -1, 32});
  // A failed read returns 0 bytes, the same count as an end of input, so only IoResult tells the
  // two apart. Error 32 maps to 5.
  EXPECT_EQ(OsRead(kStdIn, in.Buffer, kStreamBufferSize), 0);
  EXPECT_EQ(IoResult, 5);
  EXPECT_EQ(LastOsError, 0);

  IoResult = 0;
  Fake().read_replies.push_back({"", -1, 6});
  ReadTransfer(in);
  EXPECT_EQ(in.BufferEnd, 0);
  EXPECT_EQ(IoResult, 6);
  IoResult = 0;
}

TEST_F(TransfersTest, WriteTransferOfAnEmptyBufferCallsNoOs) {
  WriteTransfer(out);
  EXPECT_TRUE(Fake().writes.empty());
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TransfersTest, WriteTransferHandsAllBytesToTheOsInOneWrite) {
  Buffer(out, "hello");
  WriteTransfer(out);
  ASSERT_EQ(Fake().writes.size(), 1u);
  EXPECT_EQ(Fake().writes[0].handle, kStdOut);
  EXPECT_EQ(Fake().writes[0].bytes, "hello");
  EXPECT_EQ(out.BufferPos, 0);
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TransfersTest, ShortWriteOnAFileOrPipeIsDiskFullAndTheRestIsDropped) {
  Fake().write_replies.push_back({"", 3});
  Buffer(out, "0123456789");
  WriteTransfer(out);
  // Three of ten bytes taken is no OS error, so the code comes from comparing the counts, not from
  // the mapping.
  EXPECT_EQ(IoResult, kIoDiskFull);
  EXPECT_EQ(out.BufferPos, 0);
  ASSERT_EQ(Fake().writes.size(), 1u);  // never retried
  EXPECT_EQ(Fake().writes[0].requested, 10);
  EXPECT_EQ(Fake().writes[0].bytes, "012");
  IoResult = 0;
}

TEST_F(TransfersTest, FailedWriteEndsAsDiskFullWhateverItsCodeMapsTo) {
  // By the mapping 32 would give 5, and 232 and 6 themselves; WriteTransfer replaces each of these
  // with the disk full code.
  for (const std::uint32_t os_error : {32u, 112u, 232u, 6u}) {
    Fake().write_replies.push_back({"", -1, os_error});
    Buffer(out, "lost");
    WriteTransfer(out);
    EXPECT_EQ(IoResult, kIoDiskFull) << "OS error " << os_error;
    EXPECT_EQ(LastOsError, 0) << "OS error " << os_error;
    EXPECT_EQ(out.BufferPos, 0) << "OS error " << os_error;
    // Needed in each pass, or the code of the first failure would satisfy the checks of the
    // others.
    IoResult = 0;
  }
}

TEST_F(TransfersTest, FailedOsWriteSetsTheMappedCode) {
  Fake().write_replies.push_back({"", -1, 32});
  EXPECT_EQ(OsWrite(kStdOut, "x", 1), 0);
  // Called directly, OsWrite leaves the mapped code in place; the change to disk full belongs to
  // WriteTransfer.
  EXPECT_EQ(IoResult, 5);
  EXPECT_EQ(LastOsError, 0);
  IoResult = 0;
}

// OsWrite's count, which WriteTransfer compares with its own: only a failed call sets a code.
TEST_F(TransfersTest, OsWriteReturnsWhatTheOsTook) {
  struct Case {
    const char* name;
    std::int32_t taken;  // -1: all
    bool unicode_console;
    std::int32_t returned;
  };
  // A short count passes through as it is, 3 of 7, except on a console with a Unicode code page,
  // where the full 7 is returned. That is how WriteTransfer finds nothing missing there.
  const Case cases[] = {
      {"whole write", -1, false, 7},
      {"short write to a pipe", 3, false, 3},
      {"short write to a UTF-8 console", 3, true, 7},
      {"nothing taken", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a fresh fake, so a console set up by one row does not carry over and
    // the single write counted is the row's own.
    StartFakeConsole();
    if (c.unicode_console) {
      Fake().consoles = {kStdOut};
      Fake().console_code_page = 65001;
    }
    Fake().write_replies.push_back({"", c.taken});
    EXPECT_EQ(OsWrite(kStdOut, "abcdefg", 7), c.returned);
    EXPECT_EQ(IoResult, 0);
    EXPECT_EQ(LastOsError, 0);
    EXPECT_EQ(Fake().writes.size(), 1u);
  }
}

TEST_F(TransfersTest, WriteTransferWritesWhileACodeIsPending) {
  IoResult = 6;
  Buffer(out, "still");
  WriteTransfer(out);
  EXPECT_EQ(fake_platform::WrittenTo(kStdOut), "still");
  EXPECT_EQ(IoResult, 6);  // a complete write leaves the pending code alone
  IoResult = 0;
}

TEST_F(TransfersTest, ShortWriteToAUnicodeConsoleCountsAsComplete) {
  Fake().consoles = {kStdOut};
  for (const std::uint32_t code_page : {1200u, 1201u, 12000u, 12001u, 65000u, 65001u}) {
    Fake().console_code_page = code_page;
    Fake().write_replies.push_back({"", 4});
    // Seven bytes but six characters, since C3 A9 is one character in UTF-8. The reply of 4 is
    // less than either count and is still accepted.
    Buffer(out, "ab\xC3\xA9xyz");
    WriteTransfer(out);
    EXPECT_EQ(IoResult, 0) << "code page " << code_page;
    EXPECT_EQ(out.BufferPos, 0) << "code page " << code_page;
  }
  // One write for each of the six code pages: the short count leads to no second attempt.
  EXPECT_EQ(Fake().writes.size(), 6u);
}

TEST_F(TransfersTest, ShortWriteToAConsoleWithAnyOtherCodePageIsDiskFull) {
  Fake().consoles = {kStdOut};
  // 65002 lies just past the last accepted page, and 0 is refused as well, so the pages are
  // matched by value and not by a range with an open end.
  for (const std::uint32_t code_page : {850u, 437u, 1252u, 0u, 65002u}) {
    Fake().console_code_page = code_page;
    Fake().write_replies.push_back({"", 4});
    Buffer(out, "abcdefg");
    WriteTransfer(out);
    EXPECT_EQ(IoResult, kIoDiskFull) << "code page " << code_page;
    EXPECT_EQ(out.BufferPos, 0) << "code page " << code_page;
    IoResult = 0;
  }
}

TEST_F(TransfersTest, UnicodeCodePageHelpsOnlyAConsole) {
  Fake().console_code_page = 65001;  // the console is another handle
  Fake().consoles = {kStdIn};
  Fake().write_replies.push_back({"", 1});
  Buffer(out, "abc");
  WriteTransfer(out);
  EXPECT_EQ(IoResult, kIoDiskFull);
  IoResult = 0;
}

TEST_F(TransfersTest, FailedWriteToAUnicodeConsoleIsStillDiskFull) {
  Fake().consoles = {kStdOut};
  Fake().console_code_page = 65001;
  // A count of -1 is a failed call, not a short one; the leniency for Unicode consoles covers
  // short counts alone.
  Fake().write_replies.push_back({"", -1, 31});
  Buffer(out, "abc");
  WriteTransfer(out);
  EXPECT_EQ(IoResult, kIoDiskFull);
  IoResult = 0;
}

TEST_F(TransfersTest, FlushStreamWritesOutAnOutputStream) {
  TextStream file;
  OpenFileStream(file, ModeOutput);
  ASSERT_EQ(file.FlushSlot, nullptr);
  Buffer(file, "to file");
  FlushStream(file);
  // The bytes arrive although FlushSlot is null, so an explicit flush does not depend on that slot
  // as WriteEnd does.
  EXPECT_EQ(fake_platform::WrittenTo(kFileHandle), "to file");
  EXPECT_EQ(file.BufferPos, 0);
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TransfersTest, FlushStreamOnAStreamNotOpenForOutput) {
  struct Case {
    std::int32_t mode;
    std::uint16_t io_result;
  };
  // Only ModeInput is reported as not open for output; the other modes, the unknown 0 among them,
  // count as not open at all.
  const Case cases[] = {{ModeInput, kIoNotOpenForOutput},
                        {ModeClosed, kIoFileNotOpen},
                        {ModeInOut, kIoFileNotOpen},
                        {ModeAppend, kIoFileNotOpen},
                        {0, kIoFileNotOpen}};
  for (const Case& c : cases) {
    TextStream file;
    OpenFileStream(file, c.mode);
    Buffer(file, "kept");
    FlushStream(file);
    EXPECT_EQ(IoResult, c.io_result) << "mode " << c.mode;
    // A refused flush leaves the four bytes in the buffer and does not discard them.
    EXPECT_EQ(file.BufferPos, 4) << "mode " << c.mode;
    IoResult = 0;
  }
  FlushStream(in);
  EXPECT_EQ(IoResult, kIoNotOpenForOutput);
  IoResult = 0;
  EXPECT_TRUE(Fake().writes.empty());
}

TEST_F(TransfersTest, FlushStreamWithACodePendingDoesNothing) {
  IoResult = 6;
  Buffer(out, "waits");
  FlushStream(out);
  // Input would normally be refused with kIoNotOpenForOutput; the pending 6 stays, so the check
  // for a pending code comes before the check of the mode.
  FlushStream(in);
  EXPECT_TRUE(Fake().writes.empty());
  EXPECT_EQ(out.BufferPos, 5);
  EXPECT_EQ(IoResult, 6);
  IoResult = 0;
}

TEST_F(TransfersTest, ClosingAStandardStreamWritesItOutAndKeepsTheHandle) {
  Buffer(out, "last words");
  CloseStream(out);
  EXPECT_EQ(fake_platform::WrittenTo(kStdOut), "last words");
  EXPECT_EQ(out.Mode, ModeClosed);
  // Closing a standard stream changes Mode but leaves both the OS handle open and its value in the
  // record.
  EXPECT_EQ(out.Handle, kStdOut);
  EXPECT_EQ(out.BufferPos, 0);
  EXPECT_TRUE(Fake().closed.empty());
  EXPECT_EQ(IoResult, 0);

  Fake().read_replies.push_back({"abc"});
  // Leaves three unread bytes in the buffer, so the zero BufferEnd after closing shows that unread
  // input is dropped.
  ReadTransfer(in);
  CloseStream(in);
  EXPECT_EQ(in.Mode, ModeClosed);
  EXPECT_EQ(in.Handle, kStdIn);
  EXPECT_EQ(in.BufferPos, 0);
  EXPECT_EQ(in.BufferEnd, 0);
  EXPECT_TRUE(Fake().closed.empty());
}

TEST_F(TransfersTest, ClosingAnOtherStreamClosesItsHandle) {
  TextStream file;
  OpenFileStream(file, ModeOutput);
  Buffer(file, "tail");
  CloseStream(file);
  // The buffered bytes must be written before the handle is released, since CloseStream then
  // replaces it with InvalidHandle.
  EXPECT_EQ(fake_platform::WrittenTo(kFileHandle), "tail");
  EXPECT_EQ(Fake().closed, std::vector<platform::Handle>{kFileHandle});
  EXPECT_EQ(file.Handle, InvalidHandle);
  EXPECT_EQ(file.Mode, ModeClosed);
  EXPECT_EQ(file.BufferPos, 0);
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TransfersTest, ClosingAnInputOrAppendStreamWritesNothing) {
  for (const std::int32_t mode : {ModeInput, ModeAppend}) {
    // Emptied per pass, so that the comparison below sees exactly the one close of this mode.
    Fake().closed.clear();
    TextStream file;
    OpenFileStream(file, mode);
    Buffer(file, "xy");
    // Both buffer fields are nonzero before the close, which makes their reset to 0 visible. The
    // bytes themselves are dropped, even in ModeAppend.
    file.BufferEnd = 2;
    CloseStream(file);
    EXPECT_EQ(Fake().closed, std::vector<platform::Handle>{kFileHandle}) << "mode " << mode;
    EXPECT_EQ(file.Mode, ModeClosed) << "mode " << mode;
    EXPECT_EQ(file.BufferPos, 0) << "mode " << mode;
    EXPECT_EQ(file.BufferEnd, 0) << "mode " << mode;
  }
  EXPECT_TRUE(Fake().writes.empty());
  EXPECT_EQ(IoResult, 0);
}

TEST_F(TransfersTest, ClosingAStreamThatIsNotOpen) {
  for (const std::int32_t mode : {ModeClosed, ModeInOut, 12345}) {
    TextStream file;
    OpenFileStream(file, mode);
    CloseStream(file);
    EXPECT_EQ(IoResult, kIoFileNotOpen) << "mode " << mode;
    // Even the unknown 12345 is kept: a refused close changes neither the mode nor the handle and
    // closes nothing.
    EXPECT_EQ(file.Mode, mode) << "mode " << mode;
    EXPECT_EQ(file.Handle, kFileHandle) << "mode " << mode;
    IoResult = 0;
  }
  EXPECT_TRUE(Fake().closed.empty());
}

TEST_F(TransfersTest, CloseStreamWithACodePendingDoesNothing) {
  TextStream file;
  OpenFileStream(file, ModeOutput);
  Buffer(file, "ab");
  IoResult = 6;
  CloseStream(file);
  // Covers both kinds of stream, one on a handle of its own and one on a standard handle; with the
  // 6 pending neither is written out or closed.
  CloseStream(out);
  EXPECT_EQ(file.Mode, ModeOutput);
  EXPECT_EQ(out.Mode, ModeOutput);
  EXPECT_TRUE(Fake().closed.empty());
  EXPECT_TRUE(Fake().writes.empty());
  EXPECT_EQ(IoResult, 6);
  IoResult = 0;
}

TEST_F(TransfersTest, HandleCloseNeverReleasesAStandardHandle) {
  HandleClose(out);
  EXPECT_TRUE(Fake().closed.empty());
  // Called directly, HandleClose drops the handle value even of a standard stream, whereas
  // CloseStream on the same stream keeps it.
  EXPECT_EQ(out.Handle, InvalidHandle);
  // The counterpart: a handle that is not a standard one does reach the platform's close.
  OsClose(kFileHandle);
  EXPECT_EQ(Fake().closed, std::vector<platform::Handle>{kFileHandle});
}

}  // namespace
