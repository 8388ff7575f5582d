#include "dialogue/program_body.h"

#include "dialogue/dialogue.h"
#include "runtime/startup.h"

[[gnu::noinline]] void BirthYearProgram() {
  StartModules();
  GreetUser();
  EndProgram();
}
