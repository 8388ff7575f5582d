// The console over the scripted platform, fresh for each test: the script emptied, the standard
// streams opened on the scripted handles, no I/O result and no OS error pending.
#pragma once

#include <gtest/gtest.h>

#include "console/standard_streams.h"
#include "console/text_stream.h"
#include "tests/fake_platform/fake_platform.h"

// Starts the console afresh; a test that runs several cases calls it before each one.
inline void StartFakeConsole() {
  fake_platform::Reset();
  OpenStandardStreams();
  IoResult = 0;
  LastOsError = 0;
}

class FakeConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { StartFakeConsole(); }
};
