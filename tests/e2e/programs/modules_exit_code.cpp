// Ends through EndProgramWithCode with the code given as the first argument, or through
// EndProgram when there is none, or, given "return", by returning from the program body;
// writes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/startup/startup.h"

namespace {

constexpr int kDecimal = 10;

bool has_code = false;
bool returns = false;
std::int32_t code = 0;

[[gnu::noinline]] void EndWithTheCode() {
  StartModules();
  if (returns) return;
  if (has_code) EndProgramWithCode(code);
  EndProgram();
}

}  // namespace

int main(int argc, char** argv) {
  returns = argc > 1 && std::strcmp(argv[1], "return") == 0;
  if (argc > 1 && !returns) {
    has_code = true;
    code = static_cast<std::int32_t>(std::strtoll(argv[1], nullptr, kDecimal));
  }
  ProcessEntry(StandardModuleTable(), EndWithTheCode);
}
