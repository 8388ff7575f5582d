// The program body of birthyear: start-up, the dialogue, the normal end.
#pragma once

// Starts the run-time's modules, runs the dialogue and ends the program with exit code 0. A
// failure during the dialogue ends it through the run-time's report instead. Never returns.
[[gnu::noinline]] void BirthYearProgram();
