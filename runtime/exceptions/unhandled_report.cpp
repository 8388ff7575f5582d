#include "runtime/exceptions/unhandled_report.h"

#include "console/text_output.h"
#include "runtime/control/call_chain.h"
#include "runtime/control/exit_code.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"
#include "runtime/control/shutdown.h"

namespace {

// An exception raised while the report is being written is passed on and reported in its turn,
// once: a report that fails again ends the program. A failure of the report's own stream would
// fail every later report on it too, so it ends the program at once.
constexpr int kMaxReports = 2;
int reports_begun = 0;
bool report_stream_failed = false;

void CheckReportWrite() {
  if (IoResult != 0) report_stream_failed = true;
  CheckIoResult();
}

void WriteChecked(TextStream& out, const ShortText& text) {
  WriteShortText(0, out, text);
  CheckReportWrite();
}

void EndLineChecked(TextStream& out) {
  WriteLineEnd(out);
  CheckReportWrite();
}

// The class name and message go out as one text in one write; a message's own line breaks stay.
// A line that fits a short text needs no memory, so that even the report of exhausted memory
// is written whole.
void WriteExceptionLine(TextStream& out, const ClassRecord& cls, const DynamicText& message,
                        DynamicText& line) {
  constexpr std::string_view kSeparator = " : ";
  const std::string_view name = cls.name;
  if (name.size() + kSeparator.size() + message.size() <= kMaxShortText) {
    ShortText text(name);
    text.Append(kSeparator);
    text.Append(message);
    WriteChecked(out, text);
    return;
  }
  line.append(name);
  line.append(kSeparator);
  line.append(message);
  WriteDynamicText(0, out, &line);
  CheckReportWrite();
}

void WriteClassLine(TextStream& out, const ExceptionObject& object, DynamicText& line) {
  const ClassRecord& cls = object.Class();
  if (InheritsFrom(&cls, &ExceptionClass)) {
    WriteExceptionLine(out, cls, static_cast<const Exception&>(object).MessageText, line);
  } else {
    WriteChecked(out, ShortText("Exception object "));
    WriteChecked(out, ShortText(cls.name));
    WriteChecked(out, ShortText(" is not of class Exception."));
  }
  EndLineChecked(out);
}

// The clean-up of the report's region: the line that did not fit a short text.
void ReleaseLine(void* line) { DynamicText().swap(*static_cast<DynamicText*>(line)); }

void WriteReport(TextStream& out, const ExceptionObject& object, CodeAddress address,
                 std::int32_t count, const CodeAddress* backtrace, DynamicText& line) {
  WriteChecked(out, ShortText("An unhandled exception occurred at $"));
  ShortText digits;
  AppendHexAddress(digits, address);
  WriteChecked(out, digits);
  WriteChecked(out, ShortText(" :"));
  EndLineChecked(out);
  WriteClassLine(out, object, line);
  WriteChecked(out, BacktraceLine(address));
  EndLineChecked(out);
  for (std::int32_t i = 0; i < count; ++i) {
    WriteChecked(out, BacktraceLine(backtrace[i]));
    EndLineChecked(out);
  }
  EndLineChecked(out);
}

}  // namespace

void ReportUnhandledException(ExceptionObject* object, CodeAddress address, std::int32_t count,
                              const CodeAddress* backtrace) {
  if (report_stream_failed || reports_begun == kMaxReports) {
    EndProgramWithCode(FailureExitCode(true, kUnhandledExitCode));
  }
  ++reports_begun;
  DynamicText line;
  ProtectedRegion region(ReleaseLine, &line);
  WriteReport(ReportOutput(), *object, address, count, backtrace, line);
  region.Close();
}
