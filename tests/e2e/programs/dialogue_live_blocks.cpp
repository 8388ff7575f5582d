// birthyear's dialogue with one module more, in front: its finish routine, the last thing the
// shut-down runs, writes to standard error how many blocks of memory are still handed out.
#include "base/memory.h"
#include "console/text_output.h"
#include "dialogue/program_body.h"
#include "runtime/startup/startup.h"
#include "tests/support/test_heap.h"

namespace {

void WriteLiveBlocks() {
  WriteUInt32(0, StandardError(), static_cast<std::uint32_t>(LiveBlockCount()));
  WriteLineEnd(StandardError());
}

Module modules[6];

}  // namespace

int main() {
  const ModuleTable& standard = StandardModuleTable();
  modules[0] = {nullptr, WriteLiveBlocks};
  for (int i = 0; i < standard.count; ++i) modules[i + 1] = standard.modules[i];
  static const ModuleTable table = {modules, standard.count + 1};
  ProcessEntry(table, BirthYearProgram);
}
