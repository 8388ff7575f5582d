// The process entry of birthyear: hands the run-time's module table and the program body over.
#include "dialogue/program_body.h"
#include "runtime/startup/startup.h"

// The version as `strings` finds it in the executable, since the program takes no arguments.
[[gnu::used]] constexpr char kVersionText[] = "birthyear " BIRTHYEAR_VERSION;

int main() { ProcessEntry(StandardModuleTable(), BirthYearProgram); }
