// Shut-down entered again: the finish routine of module 4 ends the program with a code of its
// own while the body's end is finishing the modules. Every finish routine writes its position.
#include <cstdint>

#include "console/standard_streams.h"
#include "console/text_output.h"
#include "runtime/control/run_errors.h"
#include "runtime/startup/startup.h"

namespace {

constexpr std::int32_t kOuterCode = 3;
constexpr std::int32_t kInnerCode = 9;

void WriteFinished(std::int32_t position) {
  WriteShortText(0, StandardOutput(), ShortText("finish "));
  CheckIoResult();
  WriteInt32(0, StandardOutput(), position);
  CheckIoResult();
  WriteLineEnd(StandardOutput());
  CheckIoResult();
}

void Finish1() { WriteFinished(1); }
void Finish2() { WriteFinished(2); }
void Finish3() { WriteFinished(3); }
void Finish5() { WriteFinished(5); }

void Finish4() {
  WriteFinished(4);
  EndProgramWithCode(kInnerCode);
}

constexpr Module kModules[] = {
    {StartCoreRuntime, Finish1}, {nullptr, Finish2}, {nullptr, Finish3},
    {nullptr, Finish4},          {nullptr, Finish5},
};
constexpr ModuleTable kTable = {kModules, 5};

[[gnu::noinline]] void EndTwice() {
  StartModules();
  EndProgramWithCode(kOuterCode);
}

}  // namespace

int main() { ProcessEntry(kTable, EndTwice); }
