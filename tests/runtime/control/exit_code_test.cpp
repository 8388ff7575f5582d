// Which exit code a failure ends the program with, from every combination of what decides it.
#include "runtime/control/exit_code.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitCodeTest, TheExceptionLayerWinsThenTheRecordedErrorThenTheEndingsOwnCode) {
  struct Row {
    bool exception_layer_reports;
    bool run_error_recorded;
    int expected;
  };
  // The recorded run-time error is 3, the ending's own code 216.
  const Row rows[] = {
      {false, false, 216},
      {false, true, 3},
      {true, false, 217},
      // The end from the fault filter after a run-time error of the plain path was recorded and
      // the exception layer then started: the layer's report is what the program ends with.
      {true, true, 217},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "layer " << row.exception_layer_reports << ", recorded "
                                    << row.run_error_recorded);
    EXPECT_EQ(ExitCodeOf({row.exception_layer_reports, row.run_error_recorded, 3, 216}),
              row.expected);
  }
}

}  // namespace
