// The dialogue's texts, written here once: the prompts, the complaint about an answer that is not
// an integer and the two parts of the greeting around the name. They are plain string literals
// so that the C programs of the benchmarks take them from here too; the program, its C++ tests
// and the benchmarks all do.
#pragma once

#define BIRTHYEAR_NAME_PROMPT "Please enter your name: "
#define BIRTHYEAR_AGE_PROMPT "How old are you this year? : "
#define BIRTHYEAR_YEAR_PROMPT "What year is it? : "
#define BIRTHYEAR_PAUSE_PROMPT "Press Enter to continue"
#define BIRTHYEAR_NOT_AN_INTEGER " is not an integer."
#define BIRTHYEAR_GREETING_START "Hello "
#define BIRTHYEAR_GREETING_MIDDLE ", you were born in "
