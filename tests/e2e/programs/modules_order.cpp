// Runs a module table of its own whose routines write their position, so that a test can see the
// start order, the module count at the body and the finish order. The first argument chooses
// the table: "full" (finish routines on every module but 4) or "standard" (the shape of the
// run-time's own table: finish routines on modules 3 and 5 only).
#include <cstdint>
#include <cstring>

#include "console/standard_streams.h"
#include "console/text_output.h"
#include "runtime/control/run_errors.h"
#include "runtime/startup/startup.h"

namespace {

void WriteMark(const char* what, std::int32_t position) {
  WriteShortText(0, StandardOutput(), ShortText(what));
  CheckIoResult();
  WriteInt32(0, StandardOutput(), position);
  CheckIoResult();
  WriteLineEnd(StandardOutput());
  CheckIoResult();
}

void Start2() { WriteMark("start ", 2); }
void Start5() { WriteMark("start ", 5); }
void Finish1() { WriteMark("finish ", 1); }
void Finish2() { WriteMark("finish ", 2); }
void Finish3() { WriteMark("finish ", 3); }
void Finish5() { WriteMark("finish ", 5); }

constexpr Module kFull[] = {
    {StartCoreRuntime, Finish1}, {Start2, Finish2}, {nullptr, Finish3},
    {nullptr, nullptr},          {Start5, Finish5},
};
constexpr Module kStandardShape[] = {
    {StartCoreRuntime, nullptr}, {nullptr, nullptr}, {nullptr, Finish3},
    {nullptr, nullptr},          {nullptr, Finish5},
};
constexpr std::int32_t kModuleCount = 5;
constexpr ModuleTable kFullTable = {kFull, kModuleCount};
constexpr ModuleTable kStandardShapeTable = {kStandardShape, kModuleCount};

[[gnu::noinline]] void RunModules() {
  StartModules();
  WriteMark("body, modules started: ", ModulesStarted);
  EndProgram();
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = argc > 1 && std::strcmp(argv[1], "full") == 0;
  ProcessEntry(full ? kFullTable : kStandardShapeTable, RunModules);
}
