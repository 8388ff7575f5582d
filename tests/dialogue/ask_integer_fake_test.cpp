// AskInteger over the scripted platform: failed reads and writes at chosen moments, and what
// an end-to-end run cannot show, that the temporary text is given back on every way out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "base/run_error_numbers.h"
#include "console/standard_streams.h"
#include "console/text_stream.h"
#include "dialogue/dialogue.h"
#include "dialogue/dialogue_texts.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"
#include "runtime/exceptions/exception_layer.h"
#include "runtime/exceptions/unhandled_report.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/support/fake_console.h"
#include "tests/support/test_heap.h"

namespace {

constexpr platform::Handle kOutputHandle = 1;
constexpr std::string_view kPrompt = "Number? ";
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorDiskFull = 112;

// Too long for the string object to hold in place: its copy for the parser takes a block.
const std::string kLongRejected = "this answer is far too long to be held in place";
const std::string kLongAccepted = "                                        42";
const std::string kShortRejected = "x";

std::string Complaint(std::string_view answer) {
  return std::string(answer) + BIRTHYEAR_NOT_AN_INTEGER "\r\n";
}

struct Outcome {
  bool raised = false;
  std::int32_t value = 0;
  std::uint16_t run_error = 0;
  std::size_t blocks_kept = 0;  // blocks of the memory layer still held after the call
};

// What to script before the call.
struct Script {
  std::vector<fake_platform::Reply> reads;
  std::vector<fake_platform::Reply> writes;  // beyond these, every write is taken whole
  std::uint32_t failing_allocation = 0;      // 0: none fails
};

fake_platform::Reply Delivered(const std::string& bytes) {
  fake_platform::Reply reply;
  reply.bytes = bytes;
  return reply;
}

fake_platform::Reply Failed(std::uint32_t error) {
  fake_platform::Reply reply;
  reply.error = error;
  return reply;
}

const fake_platform::Reply kTaken;

Script Reads(std::vector<fake_platform::Reply> reads) {
  Script script;
  script.reads = std::move(reads);
  return script;
}

Script ThenWrites(Script script, std::vector<fake_platform::Reply> writes) {
  script.writes = std::move(writes);
  return script;
}

Script ThenAllocationFails(Script script, std::uint32_t k) {
  script.failing_allocation = k;
  return script;
}

class AskIntegerTest : public FakeConsoleTest {
 protected:
  // The run-time's first step at start-up: the errors that AskInteger and the memory layer
  // signal reach the run-time error entry.
  void SetUp() override {
    FakeConsoleTest::SetUp();
    TakeSignalledRunErrors();
  }

  void TearDown() override {
    FailAllocationsFrom(0);
    RunErrorHook = nullptr;
    UnhandledExceptionHook = nullptr;
    RunErrorNumber = 0;
    RunErrorAddress = 0;
    RunErrorFrame = nullptr;
    ResetExceptionState();
  }

  static void Apply(const Script& script) {
    for (const auto& reply : script.reads) fake_platform::Fake().read_replies.push_back(reply);
    for (const auto& reply : script.writes) fake_platform::Fake().write_replies.push_back(reply);
    FailAllocationsFrom(script.failing_allocation);
  }

  // Runs AskInteger inside a protected region of the test's own that takes any raise passing
  // through, as the plain path raises it before the exception layer runs.
  static Outcome AskInsideRegion(const Script& script) {
    Outcome outcome;
    Apply(script);
    const std::size_t blocks_before = LiveBlockCount();
    if (!CallEndingRaises([&outcome] { outcome.value = AskInteger(kPrompt); })) {
      outcome.raised = true;
      outcome.run_error = RunErrorNumber;
      DiscardActiveException();
    }
    FailAllocationsFrom(0);
    outcome.blocks_kept = LiveBlockCount() - blocks_before;
    return outcome;
  }

  // Runs AskInteger as the program does, with the exception layer started and no region
  // outside, up to the start of the unhandled report; returns the blocks then held beyond
  // those held before the call.
  static std::size_t BlocksHeldAtReport(const Script& script) {
    StartExceptionLayer();
    UnhandledExceptionHook = StopAtReport;
    Apply(script);
    const std::size_t blocks_before = LiveBlockCount();
    try {
      AskInteger(kPrompt);
      ADD_FAILURE() << "AskInteger returned";
    } catch (const ReportReached&) {
    }
    const std::size_t held = blocks_at_report_ - blocks_before;
    DiscardActiveException();
    StopExceptionLayer();
    RunErrorHook = nullptr;
    UnhandledExceptionHook = nullptr;
    return held;
  }

 private:
  struct ReportReached {};

  // Stands in for the report: notes what is held at that moment and leaves, since the real
  // report would end the process.
  static void StopAtReport(ExceptionObject*, CodeAddress, std::int32_t, const CodeAddress*) {
    blocks_at_report_ = LiveBlockCount();
    throw ReportReached{};
  }

  static inline std::size_t blocks_at_report_ = 0;
};

TEST_F(AskIntegerTest, LongAnswerTakesABlock) {
  // Guards the cases below: an answer held in place would leave nothing to leak.
  const std::size_t before = LiveBlockCount();
  {
    const DynamicText copy(kLongRejected);
    EXPECT_EQ(LiveBlockCount(), before + 1);
  }
  EXPECT_EQ(LiveBlockCount(), before);
}

TEST_F(AskIntegerTest, ReturnsTheFirstAcceptedValueWithNothingKept) {
  const Outcome outcome = AskInsideRegion(Reads({Delivered(kLongRejected + "\n" + kLongAccepted)}));
  EXPECT_FALSE(outcome.raised);
  EXPECT_EQ(outcome.value, 42);
  EXPECT_EQ(outcome.blocks_kept, 0u);
  std::vector<std::string> writes;
  for (const auto& call : fake_platform::Fake().writes) writes.push_back(call.bytes);
  EXPECT_EQ(writes, (std::vector<std::string>{std::string(kPrompt), Complaint(kLongRejected),
                                              std::string(kPrompt)}));
}

TEST_F(AskIntegerTest, FailuresPassOnUnchanged) {
  const struct {
    const char* label;
    Script script;
    std::uint16_t run_error;
    std::string output;
  } cases[] = {
      {"the second answer cannot be read",
       Reads({Delivered(kLongRejected + "\n"), Failed(kErrorAccessDenied)}), kIoAccessDenied,
       std::string(kPrompt) + Complaint(kLongRejected) + std::string(kPrompt)},
      {"the complaint cannot be written",
       ThenWrites(Reads({Delivered(kLongRejected + "\n")}), {kTaken, Failed(kErrorDiskFull)}),
       kIoDiskFull, std::string(kPrompt)},
      {"no memory for the temporary",
       ThenAllocationFails(Reads({Delivered(kLongRejected + "\n")}), 1), kRunErrorOutOfMemory,
       std::string(kPrompt)},
      {"the input ends after a rejected answer", Reads({Delivered(kLongRejected + "\n")}),
       kIoReadPastEnd, std::string(kPrompt) + Complaint(kLongRejected) + std::string(kPrompt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake_platform::Reset();
    OpenStandardStreams();
    IoResult = 0;
    const Outcome outcome = AskInsideRegion(c.script);
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.run_error, c.run_error);
    EXPECT_EQ(fake_platform::WrittenTo(kOutputHandle), c.output);
    EXPECT_EQ(outcome.blocks_kept, 0u);
    EXPECT_EQ(IoResult, 0);
  }
}

TEST_F(AskIntegerTest, TemporaryIsGivenBackBeforeTheReport) {
  // With no region outside nothing unwinds: the process ends from the unhandled report, so
  // only AskInteger's own clean-up can give the temporary back. A failed complaint leaves the
  // temporary holding the rejected answer; long or short, the same blocks must be left.
  auto failed_complaint = [](const std::string& answer) {
    return ThenWrites(Reads({Delivered(answer + "\n")}), {kTaken, Failed(kErrorDiskFull)});
  };
  EXPECT_EQ(BlocksHeldAtReport(failed_complaint(kLongRejected)),
            BlocksHeldAtReport(failed_complaint(kShortRejected)));
}

}  // namespace
