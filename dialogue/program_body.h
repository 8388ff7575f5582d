// The program body of birthyear: start-up, the dialogue, the normal end.
#pragma once

void BirthYearProgram();
