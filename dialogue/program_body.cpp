#include "dialogue/program_body.h"

#include "runtime/startup.h"

[[gnu::noinline]] void BirthYearProgram() {
  StartModules();
  EndProgram();
}
