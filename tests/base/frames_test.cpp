// The frame record as the compiler lays it out, read through the run-time's view of it, and the
// null frame that stands for no frame at all.
#include "base/frames.h"

#include <gtest/gtest.h>

namespace {

struct SeenFromInside {
  CodeAddress return_address;
  Frame* caller;
  void* compilers_return_address;
};

[[gnu::noinline]] SeenFromInside LookAtOwnFrame() {
  const Frame* own = CURRENT_FRAME();
  return {ReturnAddressOf(own), CallerOf(own), __builtin_return_address(0)};
}

TEST(FramesTest, AFrameHoldsItsCallersFrameAndTheReturnAddressIntoIt) {
  const SeenFromInside seen = LookAtOwnFrame();
  EXPECT_EQ(seen.return_address, reinterpret_cast<CodeAddress>(seen.compilers_return_address));
  EXPECT_EQ(static_cast<void*>(seen.caller), __builtin_frame_address(0));
}

TEST(FramesTest, ANullFrameHasNeitherReturnAddressNorCaller) {
  EXPECT_EQ(ReturnAddressOf(nullptr), 0u);
  EXPECT_EQ(CallerOf(nullptr), nullptr);
}

}  // namespace
