/*
 * Prints the recorded run-time error from the RunError fields, which must be set before the call.
 */
#include "runtime/control/run_error_report.h"

#include "console/text_output.h"
#include "runtime/control/call_chain.h"
#include "runtime/control/run_errors.h"

void WriteRunErrorReport() {
  TextStream& out = ReportOutput();
  WriteShortText(0, out, ShortText("Runtime error "));
  WriteUInt32(0, out, RunErrorNumber);
  WriteShortText(0, out, ShortText(" at $"));
  ShortText address;
  AppendHexAddress(address, RunErrorAddress);
  WriteShortText(0, out, address);
  WriteLineEnd(out);
  // The error's own address needs a line here, since the walk begins with the return address
  // stored in RunErrorFrame.
  WriteShortText(0, out, BacktraceLine(RunErrorAddress));
  WriteLineEnd(out);
  WriteCallChain(out, RunErrorFrame);
  WriteShortText(0, out, ShortText());
  WriteLineEnd(out);
}
