// The backtrace a raise records, over the real platform.
#include "runtime/control/raise.h"

#include <gtest/gtest.h>

namespace {

constexpr CodeAddress kReturnAddress = 0x401000;
constexpr CodeAddress kRaiseAddress = 0x402000;

// A damaged chain whose frame links to itself is one frame: its return address is recorded once,
// not until the backtrace is full.
TEST(RaiseTest, AFrameLinkedToItselfIsRecordedOnce) {
  Frame frame = {&frame, kReturnAddress};
  Frame* const self_linked = &frame;
  ASSERT_FALSE(CallEndingRaises([&] { RaiseAt(nullptr, kRaiseAddress, self_linked); }));
  const ActiveException* record = NewestActiveException();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->address, kRaiseAddress);
  ASSERT_EQ(record->backtrace_count, 1);
  EXPECT_EQ(record->backtrace[0], kReturnAddress);
  DiscardActiveException();
}

}  // namespace
