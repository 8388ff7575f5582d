// Ends through EndProgramWithCode with the code given as the first argument, or through
// EndProgram when there is none; writes nothing.
#include <cstdint>
#include <cstdlib>

#include "runtime/startup/startup.h"

namespace {

constexpr int kDecimal = 10;

bool has_code = false;
std::int32_t code = 0;

[[gnu::noinline]] void EndWithTheCode() {
  StartModules();
  if (has_code) EndProgramWithCode(code);
  EndProgram();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    has_code = true;
    code = static_cast<std::int32_t>(std::strtoll(argv[1], nullptr, kDecimal));
  }
  ProcessEntry(StandardModuleTable(), EndWithTheCode);
}
