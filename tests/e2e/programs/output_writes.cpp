// Writes one scenario of text output to the standard streams, chosen by the first argument, so
// that a test can compare the exact bytes and the exact OS writes they reach the handles in.
#include <cstdint>
#include <cstring>
#include <string>

#include "console/standard_streams.h"
#include "console/text_output.h"
#include "console/transfers.h"
#include "runtime/control/run_errors.h"
#include "runtime/startup/startup.h"

namespace {

constexpr std::int32_t kLongLine = 600;
constexpr std::int32_t kAlphabet = 26;
constexpr std::int32_t kBornIn = 1990;
constexpr std::int32_t kNegative = -7;
constexpr std::int32_t kNegativeWidth = 5;
constexpr std::int32_t kUnsignedWidth = 11;
constexpr std::int32_t kTextWidth = 4;
constexpr std::int32_t kBadMode = ModeInOut;

const char* scenario = "";

TextStream& Out() { return StandardOutput(); }

void Text(TextStream& stream, const std::string& text, std::int32_t width = 0) {
  WriteShortText(width, stream, ShortText(text));
  CheckIoResult();
}

void End(TextStream& stream) {
  WriteEnd(stream);
  CheckIoResult();
}

void LineEnd(TextStream& stream) {
  WriteLineEnd(stream);
  CheckIoResult();
}

// A prompt, then lines of texts and integers in fields.
void WriteItems() {
  Text(Out(), "Name? ");
  End(Out());
  Text(Out(), "Born in ");
  WriteInt32(0, Out(), kBornIn);
  CheckIoResult();
  Text(Out(), ".");
  LineEnd(Out());
  WriteInt32(kNegativeWidth, Out(), kNegative);
  CheckIoResult();
  WriteUInt32(kUnsignedWidth, Out(), UINT32_MAX);
  CheckIoResult();
  Text(Out(), "ab", kTextWidth);
  LineEnd(Out());
  WriteInt32(0, Out(), INT32_MIN);
  CheckIoResult();
  LineEnd(Out());
}

// A buffer's worth in one write operation, then one byte more.
void WriteFullBuffers() {
  Text(Out(), std::string(kMaxShortText, 'a'));
  Text(Out(), "b");
  End(Out());
  Text(Out(), std::string(kMaxShortText, 'c'));
  Text(Out(), "de");
  End(Out());
}

// A longest short text and a line end, then a line of 600 characters.
void WriteLongLines() {
  Text(Out(), std::string(kMaxShortText, 'x'));
  LineEnd(Out());
  DynamicText line;
  for (std::int32_t i = 0; i < kLongLine; ++i) line += static_cast<char>('a' + i % kAlphabet);
  WriteDynamicText(0, Out(), &line);
  CheckIoResult();
  LineEnd(Out());
}

// Bytes left in every output stream, for the flushes at shut-down.
void LeavePending() {
  Text(ReportOutput(), "report");
  Text(StandardOutput(), "standard");
  Text(ReportErrorOutput(), "report-error");
  Text(StandardError(), "error");
}

// The same, with StandardOutput closed first: the close writes its bytes, and shut-down flushes
// the streams still open.
void LeavePendingWithOneClosed() {
  LeavePending();
  CloseStream(StandardOutput());
  CheckIoResult();
}

// Binding a stream in a mode that is neither input nor output.
void OpenInABadMode() {
  static TextStream stream;
  OpenStandardStream(stream, kBadMode, StandardOutput().Handle);
}

[[gnu::noinline]] void WriteScenario() {
  StartModules();
  if (std::strcmp(scenario, "items") == 0) WriteItems();
  if (std::strcmp(scenario, "full-buffers") == 0) WriteFullBuffers();
  if (std::strcmp(scenario, "long-lines") == 0) WriteLongLines();
  if (std::strcmp(scenario, "pending") == 0) LeavePending();
  if (std::strcmp(scenario, "pending-one-closed") == 0) LeavePendingWithOneClosed();
  if (std::strcmp(scenario, "bad-mode") == 0) OpenInABadMode();
  EndProgram();
}

// Only the core module, so that a run-time error takes the plain path to its exit code.
constexpr Module kCoreOnly[] = {{StartCoreRuntime, nullptr}};
constexpr ModuleTable kCoreOnlyTable = {kCoreOnly, 1};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) scenario = argv[1];
  const bool plain = std::strcmp(scenario, "bad-mode") == 0;
  ProcessEntry(plain ? kCoreOnlyTable : StandardModuleTable(), WriteScenario);
}
