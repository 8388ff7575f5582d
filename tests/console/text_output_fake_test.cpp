#include "console/text_output.h"

#include <gtest/gtest.h>

#include "console/standard_streams.h"
#include "tests/fake_platform/fake_platform.h"

namespace {

class TextOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_platform::Reset();
    OpenStandardStreams();
    IoResult = 0;
  }
  TextStream& out = StandardOutput();
};

TEST_F(TextOutputTest, IntegersInFields) {
  WriteInt32(0, out, -2147483647 - 1);
  WriteEnd(out);
  EXPECT_EQ(fake_platform::WrittenTo(1), "-2147483648");
}

}  // namespace
