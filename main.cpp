// The process entry of birthyear: hands the run-time's module table and the program body over.
#include "dialogue/program_body.h"
#include "runtime/startup/startup.h"

int main() { ProcessEntry(StandardModuleTable(), BirthYearProgram); }
