#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/standard_streams.h"
#include "console/transfers.h"
#include "runtime/control/call_chain.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/support/fake_console.h"

namespace {

constexpr platform::Handle kOutputHandle = 1;
constexpr platform::Handle kOtherHandle = 7;
constexpr CodeAddress kFirstReturnAddress = 0x1000;
constexpr CodeAddress kReturnAddressStep = 0x10;

// A chain of frames laid out as on a stack: each frame's caller lies farther out, at the next
// higher address, and the last one links to no caller.
std::vector<Frame> MakeChain(int length) {
  std::vector<Frame> frames(static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].return_address = kFirstReturnAddress + i * kReturnAddressStep;
    frames[i].caller = i + 1 < frames.size() ? &frames[i + 1] : nullptr;
  }
  return frames;
}

// The backtrace lines of the first `count` frames of MakeChain.
std::string ExpectedLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "  $%08X\r\n",
                  static_cast<unsigned>(kFirstReturnAddress + i * kReturnAddressStep));
    lines += line;
  }
  return lines;
}

class CallChainTest : public FakeConsoleTest {
 protected:
  // Walks the chain on a stream of its own, bound to a handle that is not a standard one.
  std::string WalkOnOtherHandle(Frame* frame) {
    TextStream stream;
    OpenStandardStream(stream, ModeOutput, kOtherHandle);
    WriteCallChain(stream, frame);
    FlushStream(stream);
    return fake_platform::WrittenTo(kOtherHandle);
  }
};

struct LimitCase {
  int frames;
  bool on_standard_handle;
  int lines;
};

// One line more than DeviceBacktraceLimit on a standard handle, and at most 257 elsewhere.
TEST_F(CallChainTest, LineLimits) {
  const LimitCase cases[] = {
      {12, true, 9}, {9, true, 9}, {12, false, 12}, {257, false, 257}, {300, false, 257},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.frames << " frames, standard handle " << c.on_standard_handle);
    StartFakeConsole();
    std::vector<Frame> chain = MakeChain(c.frames);
    std::string written;
    if (c.on_standard_handle) {
      WriteCallChain(ReportOutput(), chain.data());
      written = fake_platform::WrittenTo(kOutputHandle);
    } else {
      written = WalkOnOtherHandle(chain.data());
    }
    EXPECT_EQ(written, ExpectedLines(c.lines));
  }
}

// On a standard handle every line goes to the OS at its line end.
TEST_F(CallChainTest, EachLineIsOneWriteOnReportOutput) {
  std::vector<Frame> chain = MakeChain(3);
  WriteCallChain(ReportOutput(), chain.data());
  ASSERT_EQ(fake_platform::Fake().writes.size(), 3u);
  EXPECT_EQ(fake_platform::Fake().writes[2].bytes, "  $00001020\r\n");
}

TEST_F(CallChainTest, StopsAtAFrameNotFartherOut) {
  // The second frame of the chain lies nearer the stack's inner end than the first.
  std::vector<Frame> frames = MakeChain(3);
  frames[1].caller = &frames[0];
  EXPECT_EQ(WalkOnOtherHandle(&frames[1]), "  $00001010\r\n");
}

// A damaged chain whose frame links to itself: its line once, on a standard handle and on any
// other, not until the limit.
TEST_F(CallChainTest, AFrameLinkedToItselfIsWrittenOnce) {
  std::vector<Frame> frames = MakeChain(1);
  frames[0].caller = frames.data();
  EXPECT_EQ(WalkOnOtherHandle(frames.data()), ExpectedLines(1));
  WriteCallChain(ReportOutput(), frames.data());
  EXPECT_EQ(fake_platform::WrittenTo(kOutputHandle), ExpectedLines(1));
}

TEST_F(CallChainTest, StopsBeforeANullReturnAddress) {
  std::vector<Frame> frames = MakeChain(4);
  frames[2].return_address = 0;
  EXPECT_EQ(WalkOnOtherHandle(frames.data()), ExpectedLines(2));
}

TEST_F(CallChainTest, NullFrameWritesNothing) {
  EXPECT_EQ(WalkOnOtherHandle(nullptr), "");
  EXPECT_TRUE(fake_platform::Fake().writes.empty());
}

TEST_F(CallChainTest, AddressesKeepEightDigits) {
  EXPECT_EQ(DefaultBacktraceLine(0x2A).View(), "  $0000002A");
  EXPECT_EQ(DefaultBacktraceLine(0xDEADBEEF).View(), "  $DEADBEEF");
}

// A code address above 4 GiB (a shared library of a sanitized 64-bit build) keeps its high
// digits rather than lose them to the eight.
TEST_F(CallChainTest, AWiderAddressKeepsEveryDigit) {
  if constexpr (sizeof(CodeAddress) == 8) {
    EXPECT_EQ(DefaultBacktraceLine(0x100000000u).View(), "  $100000000");
    EXPECT_EQ(DefaultBacktraceLine(0x7F12345678ABu).View(), "  $7F12345678AB");
    EXPECT_EQ(DefaultBacktraceLine(0xFFFFFFFFFFFFFFFFu).View(), "  $FFFFFFFFFFFFFFFF");
  } else {
    GTEST_SKIP() << "code addresses have 32 bits here";
  }
}

}  // namespace
