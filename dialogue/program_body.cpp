/*
 * Sequences the whole run, reaching EndProgram only once GreetUser's final pause returns.
 */
#include "dialogue/program_body.h"

#include "dialogue/dialogue.h"
#include "runtime/startup/startup.h"

[[gnu::noinline]] void BirthYearProgram() {
  StartModules();
  GreetUser();
  EndProgram();
}
