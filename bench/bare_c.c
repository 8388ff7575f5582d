/* The worked example's dialogue as a C programmer would write it on the C library: stdio for the
 * prompts and answers, strtol for the numbers, linked static like birthyear. It is what a
 * program starting through the C library costs at the least, so bench/run sets birthyear's
 * start-up against it on the worked example. Only that workload is run: the integer rule is
 * strtol's, not birthyear's, and the input is read as stdio buffers it, not 256 bytes at a time.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dialogue/dialogue_texts.h"

enum { kLineSize = 258 }; /* 255 characters, the line break and the terminating NUL */

/* Writes the prompt and reads one answer line into `line`, without its line break. */
static void AskText(const char* prompt, char* line) {
  fputs(prompt, stdout);
  fflush(stdout);
  if (fgets(line, kLineSize, stdin) == NULL) line[0] = '\0';
  line[strcspn(line, "\r\n")] = '\0';
}

static int AskInteger(const char* prompt) {
  char line[kLineSize];
  for (;;) {
    AskText(prompt, line);
    char* end;
    long value = strtol(line, &end, 0);
    if (line[0] != '\0' && *end == '\0') return (int)value;
    printf("%s" BIRTHYEAR_NOT_AN_INTEGER "\r\n", line);
    fflush(stdout);
  }
}

int main(void) {
  char name[kLineSize];
  char pause[kLineSize];
  AskText(BIRTHYEAR_NAME_PROMPT, name);
  int age = AskInteger(BIRTHYEAR_AGE_PROMPT);
  int year = AskInteger(BIRTHYEAR_YEAR_PROMPT);
  printf(BIRTHYEAR_GREETING_START "%s" BIRTHYEAR_GREETING_MIDDLE "%d\r\n", name, (int)((unsigned)year - (unsigned)age));
  fflush(stdout);
  AskText(BIRTHYEAR_PAUSE_PROMPT, pause);
  return 0;
}
