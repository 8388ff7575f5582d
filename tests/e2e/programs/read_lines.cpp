// Echoes standard input line by line, each line framed as "[" line "]" and ended with CR LF,
// until a read meets the end of input. Shows exactly what line input hands the dialogue.
#include "console/line_input.h"
#include "console/standard_streams.h"
#include "console/text_output.h"
#include "runtime/control/run_errors.h"
#include "runtime/startup/startup.h"

namespace {

// A bound on the echoed lines, so that a fault in the end-of-input flag cannot loop forever.
constexpr int kMaxLines = 10000;

void WriteFramed(const ShortText& line) {
  static const ShortText kOpen("[");
  static const ShortText kClose("]");
  WriteShortText(0, StandardOutput(), kOpen);
  CheckIoResult();
  WriteShortText(0, StandardOutput(), line);
  CheckIoResult();
  WriteShortText(0, StandardOutput(), kClose);
  CheckIoResult();
  WriteLineEnd(StandardOutput());
  CheckIoResult();
}

[[gnu::noinline]] void EchoLines() {
  StartModules();
  ShortText line;
  for (int lines = 0; lines < kMaxLines; ++lines) {
    ReadShortText(StandardInput(), line, kMaxShortText);
    CheckIoResult();
    WriteFramed(line);
    ReadLineEnd(StandardInput());
    CheckIoResult();
    if (ReadMetEndOfInput()) break;
  }
  EndProgram();
}

}  // namespace

int main() { ProcessEntry(StandardModuleTable(), EchoLines); }
