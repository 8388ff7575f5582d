/* The floor of birthyear's dialogue: the same questions, answers, complaints and greeting, made
 * with the same OS calls in the same order and sizes, and nothing else. No C library and no
 * start-up code: the process begins at the floor's own entry, and every OS call is one `syscall`
 * instruction on Linux, one call of ReadFile, WriteFile or ExitProcess on Windows, where the
 * program imports those and GetStdHandle from kernel32 and nothing else. Whatever birthyear
 * spends beyond what this program spends on the same input is the cost of its own layers, so
 * bench/run divides birthyear's figures by this program's.
 *
 * Built with FLOOR_THROUGH_C_START_UP, the same dialogue is the `main` of a program that starts
 * through the C run-time's start-up like any other Windows program: what the start-up of a
 * program of the C run-time costs at the least, against which bench/run sets birthyear's
 * worked example on Windows.
 *
 * The OS-call pattern it keeps:
 * - One write per prompt, before its answer is read; one per complaint ("<answer> is not an
 *   integer." CR LF) and one for the greeting line. A line of more than 256 bytes goes out as
 *   birthyear's 256-byte buffer hands it over: one write per full 256 bytes, one for the rest.
 * - Input is read 256 bytes at a time, and only when the buffer is used up; an answer is at most
 *   255 characters of its line, the rest of the line is skipped with its line break (LF, CR LF or
 *   CR alone, a CR LF pair split over two reads included), byte 26 ends all input. At the end of
 *   input a read of an answer asks the OS twice and the skip of its line end once more.
 * - Answers are judged by the whole integer rule: blanks and tabs first, one sign, the prefixes
 *   $, x, 0x (16), & (8) and % (2), leading zeros, NUL ending the digits, the signed 32-bit range
 *   in decimal and the unsigned one in the other bases.
 *
 * What it leaves out, since the workloads of bench/run never get there: the end of input while
 * a number is awaited, where birthyear writes the report of run-time error 100 and ends with
 * 217, ends this program at once with 100 and no output; a failed or short OS call ends it with
 * 1 (birthyear retries interrupted and partial calls and reports failures). It reads standard
 * input and writes standard output whatever they are, and installs nothing.
 */
#include "dialogue/dialogue_texts.h"

enum {
  kBufferSize = 256,
  kMaxAnswer = 255,
  kLineFeed = 10,
  kCarriageReturn = 13,
  kEndOfInputByte = 26,
  kFirstNonControl = 32,
  kExitNormal = 0,
  kExitOsCallFailed = 1,
  kExitNoFurtherAnswer = 100,
};

static const char kNamePrompt[] = BIRTHYEAR_NAME_PROMPT;
static const char kAgePrompt[] = BIRTHYEAR_AGE_PROMPT;
static const char kYearPrompt[] = BIRTHYEAR_YEAR_PROMPT;
static const char kGreetingStart[] = BIRTHYEAR_GREETING_START;
static const char kGreetingMiddle[] = BIRTHYEAR_GREETING_MIDDLE;
static const char kPausePrompt[] = BIRTHYEAR_PAUSE_PROMPT;
static const char kNotAnInteger[] = BIRTHYEAR_NOT_AN_INTEGER;
static const char kLineEnd[] = "\r\n";

static unsigned char in_buffer[kBufferSize];
static int in_pos;
static int in_end;

#if defined(_WIN32)

/* The four routines of kernel32 that the floor imports, as the Windows headers declare them. */
typedef void* Handle;
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall ReadFile(Handle file, void* bytes, unsigned long count,
                                             unsigned long* done, void* overlapped);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* bytes, unsigned long count,
                                              unsigned long* done, void* overlapped);
__declspec(dllimport) _Noreturn void __stdcall ExitProcess(unsigned int code);

enum { kStdInput = (unsigned long)-10, kStdOutput = (unsigned long)-11 };
static Handle input_handle;
static Handle output_handle;

static void OpenStandardHandles(void) {
  input_handle = GetStdHandle(kStdInput);
  output_handle = GetStdHandle(kStdOutput);
}

static _Noreturn void Exit(int code) { ExitProcess((unsigned)code); }

/* The bytes moved, or -1 when the call failed. */
static long OsRead(void* bytes, int count) {
  unsigned long done = 0;
  if (!ReadFile(input_handle, bytes, (unsigned long)count, &done, 0)) return -1;
  return (long)done;
}

static long OsWrite(const void* bytes, int count) {
  unsigned long done = 0;
  if (!WriteFile(output_handle, bytes, (unsigned long)count, &done, 0)) return -1;
  return (long)done;
}

#else

enum { kSysRead = 0, kSysWrite = 1, kSysExitGroup = 231 };

static long Syscall3(long number, long first, long second, long third) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(first), "S"(second), "d"(third)
                   : "rcx", "r11", "memory");
  return result;
}

static void OpenStandardHandles(void) {}

static _Noreturn void Exit(int code) {
  Syscall3(kSysExitGroup, code, 0, 0);
  __builtin_unreachable();
}

static long OsRead(void* bytes, int count) { return Syscall3(kSysRead, 0, (long)bytes, count); }

static long OsWrite(const void* bytes, int count) {
  return Syscall3(kSysWrite, 1, (long)bytes, count);
}

#endif

/* Output. Every prompt, complaint and greeting is whole before it goes out, so each is handed to
 * the OS as it stands: in one write, or, past 256 bytes, one write per full 256 and one for the
 * rest, as birthyear's buffer hands it over. */

static void WriteOut(const char* bytes, int count) {
  while (count > kBufferSize) {
    if (OsWrite(bytes, kBufferSize) != kBufferSize) Exit(kExitOsCallFailed);
    bytes += kBufferSize;
    count -= kBufferSize;
  }
  if (OsWrite(bytes, count) != count) Exit(kExitOsCallFailed);
}

static char* PutDecimal(char* to, int value) {
  char digits[11];
  int start = sizeof digits;
  unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do {
    digits[--start] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--start] = '-';
  while (start < (int)sizeof digits) *to++ = digits[start++];
  return to;
}

/* Input. */

/* False at the end of input: the OS had nothing more. */
static int Refill(void) {
  long got = OsRead(in_buffer, kBufferSize);
  if (got < 0) Exit(kExitOsCallFailed);
  in_pos = 0;
  in_end = (int)got;
  return got > 0;
}

static int IsTerminator(unsigned char byte) {
  return byte < kFirstNonControl &&
         (byte == kLineFeed || byte == kCarriageReturn || byte == kEndOfInputByte);
}

/* Copies at most 255 characters of the current line to `dest` and stops before its terminator;
 * *ended is set when the input ended before a terminator or at byte 26. */
static int ReadAnswer(char* dest, int* ended) {
  char* to = dest;
  *ended = 0;
  if (in_pos >= in_end) Refill();
  for (;;) {
    if (in_pos >= in_end && !Refill()) {
      *ended = 1;
      return (int)(to - dest);
    }
    int limit = in_end - in_pos;
    int room = kMaxAnswer - (int)(to - dest);
    const unsigned char* from = in_buffer + in_pos;
    const unsigned char* stop = from + (limit < room ? limit : room);
    while (from < stop && !IsTerminator(*from)) *to++ = (char)*from++;
    in_pos = (int)(from - in_buffer);
    if (from < stop) { /* stopped at a terminator, which stays */
      *ended = *from == kEndOfInputByte;
      return (int)(to - dest);
    }
    if (to - dest == kMaxAnswer) return kMaxAnswer;
  }
}

/* Takes the rest of the line and its line break: LF, CR LF (even split over two reads) or CR
 * alone. Byte 26 stays where it is. */
static void SkipLineEnd(void) {
  if (in_pos >= in_end && !Refill()) return;
  for (;;) {
    int pos = in_pos;
    while (pos < in_end && !IsTerminator(in_buffer[pos])) ++pos;
    in_pos = pos;
    if (pos < in_end) break;
    if (!Refill()) return;
  }
  unsigned char c = in_buffer[in_pos];
  if (c == kEndOfInputByte) return;
  ++in_pos;
  if (c == kLineFeed) return;
  if (in_pos >= in_end && !Refill()) return;
  if (in_buffer[in_pos] == kLineFeed) ++in_pos;
}

/* The integer rule. */

static unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return (unsigned)(c - '0');
  if (c >= 'A' && c <= 'F') return (unsigned)(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return (unsigned)(c - 'a' + 10);
  return 16;
}

/* True when text[0..n) is an integer; its value goes to *value. n is at most 255. */
static int ParseInteger(const char* text, int n, int* value) {
  int i = 0;
  int negative = 0;
  unsigned base = 10;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i < n) {
    char c = text[i];
    if (c == '$' || c == 'X' || c == 'x') {
      base = 16;
      ++i;
    } else if (c == '%') {
      base = 2;
      ++i;
    } else if (c == '&') {
      base = 8;
      ++i;
    } else if (c == '0' && i + 1 < n && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
      base = 16;
      i += 2;
    }
  }
  while (i + 1 < n && text[i] == '0') ++i;
  if (i >= n) return 0;
  if (text[i] == '\0') {
    if (i >= 1 && text[i - 1] == '0') {
      *value = 0;
      return 1;
    }
    return 0;
  }
  unsigned limit = base != 10 ? 4294967295u : negative ? 2147483648u : 2147483647u;
  unsigned accumulator = 0;
  for (; i < n && text[i] != '\0'; ++i) {
    unsigned d = DigitValue(text[i]);
    if (d >= base) return 0;
    if (accumulator > 4294967295u / base || accumulator * base > limit - d) return 0;
    accumulator = accumulator * base + d;
  }
  *value = (int)(negative ? 0u - accumulator : accumulator);
  return 1;
}

/* The dialogue. An answer is read into the line that a complaint would write, in front of the
 * place of the complaint's text. */

static char line[kMaxAnswer + sizeof kNotAnInteger + sizeof kLineEnd];

static int AskText(const char* prompt, int prompt_length, int* ended) {
  WriteOut(prompt, prompt_length);
  int length = ReadAnswer(line, ended);
  SkipLineEnd();
  return length;
}

static int AskInteger(const char* prompt, int prompt_length) {
  for (;;) {
    int ended;
    int length = AskText(prompt, prompt_length, &ended);
    int value;
    if (ParseInteger(line, length, &value)) return value;
    if (length == 0 && ended) Exit(kExitNoFurtherAnswer);
    __builtin_memcpy(line + length, kNotAnInteger, sizeof kNotAnInteger - 1);
    __builtin_memcpy(line + length + sizeof kNotAnInteger - 1, kLineEnd, sizeof kLineEnd - 1);
    WriteOut(line, length + (int)(sizeof kNotAnInteger + sizeof kLineEnd - 2));
  }
}

static char* Append(char* to, const char* bytes, int count) {
  for (int i = 0; i < count; ++i) *to++ = bytes[i];
  return to;
}

/* Reached only from the entry. */
static _Noreturn void Dialogue(void) {
  char name[kMaxAnswer];
  int ended;
  OpenStandardHandles();
  int name_length = AskText(kNamePrompt, sizeof kNamePrompt - 1, &ended);
  Append(name, line, name_length);
  int age = AskInteger(kAgePrompt, sizeof kAgePrompt - 1);
  int year = AskInteger(kYearPrompt, sizeof kYearPrompt - 1);
  char greeting[sizeof kGreetingStart + kMaxAnswer + sizeof kGreetingMiddle + 11 + sizeof kLineEnd];
  char* end = Append(greeting, kGreetingStart, sizeof kGreetingStart - 1);
  end = Append(end, name, name_length);
  end = Append(end, kGreetingMiddle, sizeof kGreetingMiddle - 1);
  end = PutDecimal(end, (int)((unsigned)year - (unsigned)age));
  end = Append(end, kLineEnd, sizeof kLineEnd - 1);
  WriteOut(greeting, (int)(end - greeting));
  AskText(kPausePrompt, sizeof kPausePrompt - 1, &ended);
  Exit(kExitNormal);
}

#if defined(FLOOR_THROUGH_C_START_UP)

int main(void) { Dialogue(); }

#elif defined(_WIN32)

/* The process's entry, which the linker is told to name as such; it never returns. */
void __stdcall FloorEntry(void) { Dialogue(); }

#else

__attribute__((used)) static _Noreturn void Entered(void) { Dialogue(); }

/* The kernel enters with the stack pointer 16-byte aligned and no return address: clear the
 * frame pointer, so that the chain ends here, and call as C expects. */
__asm__(
    ".globl _start\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  and $-16, %rsp\n"
    "  call Entered\n"
    "  hlt\n");

#endif
