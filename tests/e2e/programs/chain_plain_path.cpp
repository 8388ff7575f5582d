// Run-time errors on the plain path, before any exception layer:
//
//   chain_plain_path startup   module 3 of 4 fails in its start routine with run-time error 2;
//                              every start and finish routine says so on standard output
//   chain_plain_path wide      run-time error 65537, whose low 16 bits are 1
//   chain_plain_path null      run-time error 5 in no frame, recorded with a null address
//   chain_plain_path throw     a C++ exception that nothing catches
//   chain_plain_path throw-in-walk
//                              run-time error 65537 whose report's call chain meets a C++
//                              exception at its second line
#include <cstdint>
#include <cstring>

#include "console/standard_streams.h"
#include "console/text_output.h"
#include "runtime/control/call_chain.h"
#include "runtime/control/run_errors.h"
#include "runtime/startup/startup.h"

namespace {

constexpr std::int32_t kStartUpError = 2;
constexpr std::int32_t kWideError = 65537;
constexpr std::int32_t kNullAddressError = 5;

void Say(const char* text) {
  WriteShortText(0, StandardOutput(), ShortText(text));
  WriteLineEnd(StandardOutput());
}

void FinishCore() { Say("finish 1"); }
void StartSecond() { Say("start 2"); }
void FinishSecond() { Say("finish 2"); }
[[gnu::noinline]] void StartFailing() {
  Say("start 3");
  SignalRunError(kStartUpError);
}
void FinishFailing() { Say("finish 3"); }
void StartLater() { Say("start 4"); }
void FinishLater() { Say("finish 4"); }

constexpr Module kStartUpModules[] = {
    {StartCoreRuntime, FinishCore},
    {StartSecond, FinishSecond},
    {StartFailing, FinishFailing},
    {StartLater, FinishLater},
};
constexpr ModuleTable kStartUpModuleTable = {kStartUpModules, 4};

constexpr Module kPlainModules[] = {{StartCoreRuntime, nullptr}};
constexpr ModuleTable kPlainModuleTable = {kPlainModules, 1};

[[gnu::noinline]] void FailWide() { SignalRunError(kWideError); }

[[gnu::noinline]] void FailWithoutAddress() { RunErrorInFrame(kNullAddressError, nullptr); }

// The report's first two backtrace lines: the error's address, then the first frame of the chain.
constexpr int kLinesBeforeTheThrow = 2;
int lines_written = 0;

ShortText ThrowingBacktraceLine(CodeAddress address) {
  if (++lines_written > kLinesBeforeTheThrow) throw 42;
  return DefaultBacktraceLine(address);
}

volatile bool keep_going = true;

[[gnu::noinline]] void ThrowInt() {
  if (keep_going) throw 42;
  asm volatile("");
}

[[gnu::noinline]] void FailWithAThrowInTheWalk() {
  BacktraceLine = ThrowingBacktraceLine;
  SignalRunError(kWideError);
}

void (*chosen_failure)() = nullptr;

[[gnu::noinline]] void Body() {
  StartModules();
  if (chosen_failure != nullptr) chosen_failure();
  EndProgram();
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "startup") == 0) ProcessEntry(kStartUpModuleTable, Body);
  if (std::strcmp(mode, "wide") == 0) chosen_failure = FailWide;
  if (std::strcmp(mode, "null") == 0) chosen_failure = FailWithoutAddress;
  if (std::strcmp(mode, "throw") == 0) chosen_failure = ThrowInt;
  if (std::strcmp(mode, "throw-in-walk") == 0) chosen_failure = FailWithAThrowInTheWalk;
  ProcessEntry(kPlainModuleTable, Body);
}
