// The walk of a damaged call chain over the real platform: reading the damaged frame faults, and
// the fault must end the walk inside WriteCallChain.
#include "runtime/control/call_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/memory.h"
#include "base/stack_bounds.h"
#include "console/standard_streams.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "runtime/control/fault_filter.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"
#include "runtime/exceptions/error_map.h"
#include "runtime/startup/startup.h"
#include "tests/support/test_heap.h"

namespace {

// An address no process maps: the last page of the lower half of the x86-64 address space, or
// the no-access region below 2 GiB of a 32-bit Windows process.
constexpr std::uintptr_t kUnmappedAddress =
    sizeof(void*) == 8 ? static_cast<std::uintptr_t>(0x00007FFFFFFFF000ull) : 0x7FFFF000u;
constexpr std::int32_t kRunErrorAccessViolation = 216;
constexpr int kIntactFrames = 3;

// Static, so that the chain lies below the unmapped address, as a chain walked outward must.
Frame chain[kIntactFrames];

std::vector<CodeAddress> formatted;

ShortText RecordingBacktraceLine(CodeAddress address) {
  formatted.push_back(address);
  return ShortText();
}

class DamagedChainTest : public ::testing::TestWithParam<RunErrorHandler> {
 protected:
  void SetUp() override {
    for (int i = 0; i < kIntactFrames; ++i) {
      chain[i].return_address = 0x401000 + 0x10 * static_cast<CodeAddress>(i);
      chain[i].caller = i + 1 < kIntactFrames ? &chain[i + 1] : nullptr;
    }
    chain[kIntactFrames - 1].caller = reinterpret_cast<Frame*>(kUnmappedAddress);
    ASSERT_LT(reinterpret_cast<std::uintptr_t>(&chain[kIntactFrames - 1]), kUnmappedAddress);
    formatted.clear();
    BacktraceLine = RecordingBacktraceLine;
    RunErrorHook = GetParam();
    MainStackSelector = platform::CurrentStackSelector();
    platform::SetFaultFilter(OsFaultFilter);
  }

  void TearDown() override {
    platform::SetFaultFilter(nullptr);
    BacktraceLine = DefaultBacktraceLine;
    RunErrorHook = nullptr;
    RunErrorNumber = 0;
    RunErrorAddress = 0;
    RunErrorFrame = nullptr;
    IoResult = 0;
  }
};

TEST_P(DamagedChainTest, FaultEndsTheWalkQuietly) {
  const std::size_t blocks_before = LiveBlockCount();
  // A stream that is not open: its writes only set IoResult, while the walk still formats every
  // line through BacktraceLine.
  TextStream stream;
  InitTextStream(stream, ShortText());

  WriteCallChain(stream, chain);

  const std::vector<CodeAddress> intact = {0x401000, 0x401010, 0x401020};
  EXPECT_EQ(formatted, intact);
  EXPECT_EQ(NewestActiveException(), nullptr);
  EXPECT_FALSE(ProtectedRegionOpen());
  EXPECT_EQ(LiveBlockCount(), blocks_before);
  if (GetParam() == nullptr) {
    EXPECT_EQ(RunErrorNumber, kRunErrorAccessViolation);
  }
}

INSTANTIATE_TEST_SUITE_P(Hooks, DamagedChainTest,
                         ::testing::Values(nullptr, MapRunErrorToException),
                         [](const ::testing::TestParamInfo<RunErrorHandler>& info) {
                           return info.param == nullptr ? "PlainPath" : "ExceptionLayer";
                         });

}  // namespace
