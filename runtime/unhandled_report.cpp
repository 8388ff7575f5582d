#include "runtime/unhandled_report.h"

#include "console/text_output.h"
#include "runtime/call_chain.h"
#include "runtime/raise.h"
#include "runtime/run_errors.h"
#include "runtime/startup.h"

UnhandledExceptionHandler UnhandledExceptionHook = nullptr;

namespace {

// Set while the report is being written. A failure of the report's own stream raises inside
// the report, and that exception would be reported on the same stream, failing again without
// end: it ends the program at once instead.
bool report_in_progress = false;

void WriteChecked(TextStream& out, const ShortText& text) {
  WriteShortText(0, out, text);
  CheckIoResult();
}

void EndLineChecked(TextStream& out) {
  WriteLineEnd(out);
  CheckIoResult();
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
  CheckIoResult();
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
  if (report_in_progress) EndProgramWithCode(kUnhandledExitCode);
  report_in_progress = true;
  DynamicText line;
  ProtectedRegion region;
  try {
    WriteReport(ReportOutput(), *object, address, count, backtrace, line);
  } catch (const RaisedException&) {
    region.Close();
    DynamicText().swap(line);
    ReRaise();
  }
  report_in_progress = false;
}
