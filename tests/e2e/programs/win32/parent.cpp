// A Windows parent for the end-to-end tests: runs a child as a Windows program starts it, with the
// standard handles that such a parent can hand over, and reports what only a Windows parent sees,
// the child's exit code with all 32 bits.
//
//   parent [OPTIONS] CHILD [ARGUMENTS...]
//
// CHILD is a path relative to this program's folder, without ".exe". By default the child shares
// the parent's standard output and error, and its standard input is a Windows pipe that the
// parent fills with everything on its own standard input and then closes, so that the child's
// reads end the way they end on a Windows pipe whose writer has gone. Once the child has ended,
// the parent writes "exit code N" (N unsigned decimal) and CR LF to its standard error and exits
// with 0; it exits with 1, saying why on its standard error, when it cannot run the child or the
// child outlives the time limit.
//
// The options, each before CHILD:
//   --stdin=HOW, --stdout=HOW, --stderr=HOW   the child's standard input, output or error:
//       inherit      the parent's own handle (the default for output and error)
//       pipe         a Windows pipe: for input the default above; for output or error the parent
//                    copies what comes through it to its own handle of the same kind
//       lines        (input) the same pipe, fed one line at a time, each once the child has read
//                    everything before it
//       null         a null handle
//       invalid      INVALID_HANDLE_VALUE
//       closed       a handle that was open and is closed when the child starts
//       nul          the NUL device
//       file=PATH    the file PATH, read from the start, or for output created anew
//   --close-output-after=N   with --stdout=pipe: the parent copies N bytes of the child's output,
//       then closes its end of the pipe, and only then feeds the child's input
//   --timeout=SECONDS        the time limit (60 by default): the child is ended when it runs
//       longer, whatever the parent is doing then
//   --output-code-page=N     sets the output code page of the parent's console, which the child
//       shares, before the child starts
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr DWORD kChunk = 4096;
constexpr UINT kParentFailed = 1;
constexpr DWORD kDefaultTimeoutSeconds = 60;
constexpr DWORD kMillisecondsPerSecond = 1000;
constexpr DWORD kFeedPollMilliseconds = 1;

void WriteText(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

[[noreturn]] void Fail(const std::string& what) {
  WriteText(GetStdHandle(STD_ERROR_HANDLE),
            "parent: " + what + " failed with " + std::to_string(GetLastError()) + "\r\n");
  ExitProcess(kParentFailed);
}

std::string OwnFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) Fail("GetModuleFileNameA");
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Each argument in double quotes: the test arguments hold no quotes of their own.
std::string CommandLine(const std::string& program, int first, int argc, char** argv) {
  std::string line = "\"" + program + "\"";
  for (int index = first; index < argc; ++index) {
    line += " \"";
    line += argv[index];
    line += "\"";
  }
  return line;
}

std::string ReadAll(HANDLE handle) {
  std::string all;
  char chunk[kChunk];
  DWORD read = 0;
  while (ReadFile(handle, chunk, kChunk, &read, nullptr) && read > 0) all.append(chunk, read);
  return all;
}

// What the options ask for.
struct Options {
  std::string handles[3] = {"pipe", "inherit", "inherit"};  // input, output, error
  DWORD close_output_after = 0;
  bool close_output = false;
  DWORD timeout_seconds = kDefaultTimeoutSeconds;
  DWORD output_code_page = 0;  // 0: the console's own
};

enum StandardSlot { kInput, kOutput, kError };
constexpr DWORD kStandardHandleNumbers[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
constexpr std::string_view kSlotOptions[] = {"--stdin=", "--stdout=", "--stderr="};

DWORD NumberOption(std::string_view text, const std::string& option) {
  char* end = nullptr;
  const std::string digits(text);
  const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
  if (digits.empty() || *end != '\0') Fail("the option " + option);
  return static_cast<DWORD>(value);
}

// The options before CHILD; `next` is left at CHILD.
Options ReadOptions(int argc, char** argv, int& next) {
  Options options;
  for (next = 1; next < argc && std::string_view(argv[next]).starts_with("--"); ++next) {
    const std::string_view option = argv[next];
    bool known = false;
    for (int slot = kInput; slot <= kError; ++slot) {
      if (option.starts_with(kSlotOptions[slot])) {
        options.handles[slot] = std::string(option.substr(kSlotOptions[slot].size()));
        known = true;
      }
    }
    constexpr std::string_view kCloseOutput = "--close-output-after=";
    constexpr std::string_view kTimeout = "--timeout=";
    constexpr std::string_view kCodePage = "--output-code-page=";
    if (option.starts_with(kCloseOutput)) {
      options.close_output = true;
      options.close_output_after = NumberOption(option.substr(kCloseOutput.size()), argv[next]);
    } else if (option.starts_with(kTimeout)) {
      options.timeout_seconds = NumberOption(option.substr(kTimeout.size()), argv[next]);
    } else if (option.starts_with(kCodePage)) {
      options.output_code_page = NumberOption(option.substr(kCodePage.size()), argv[next]);
    } else if (!known) {
      Fail(std::string("the option ") + argv[next]);
    }
  }
  if (next == argc) Fail("the command line (no child named)");
  return options;
}

SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

// One end of a new pipe for the child (inheritable) and the other for the parent (not).
void MakePipe(bool child_reads, HANDLE& child_end, HANDLE& parent_end) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) Fail("CreatePipe");
  child_end = child_reads ? read_end : write_end;
  parent_end = child_reads ? write_end : read_end;
  // An end of the parent's in the child would keep the pipe open after the parent closed it.
  if (!SetHandleInformation(parent_end, HANDLE_FLAG_INHERIT, 0)) Fail("SetHandleInformation");
}

HANDLE OpenForChild(const std::string& path, bool for_output) {
  const HANDLE handle = CreateFileA(
      path.c_str(), for_output ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      &inheritable, for_output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail("CreateFileA of " + path);
  return handle;
}

// The handles the child is given, and the parent's ends of its pipes (null where there is none).
struct ChildHandles {
  HANDLE given[3] = {};
  HANDLE parent_ends[3] = {};
  bool closed[3] = {};
  HANDLE input_peek = nullptr;  // a read end of the input pipe of its own, to look into the pipe
};

ChildHandles PrepareHandles(const Options& options) {
  ChildHandles handles;
  for (int slot = kInput; slot <= kError; ++slot) {
    const std::string& how = options.handles[slot];
    const bool output = slot != kInput;
    HANDLE& given = handles.given[slot];
    if (how == "inherit") {
      given = GetStdHandle(kStandardHandleNumbers[slot]);
    } else if (how == "pipe" || (how == "lines" && !output)) {
      MakePipe(!output, given, handles.parent_ends[slot]);
      if (how == "lines" &&
          !DuplicateHandle(GetCurrentProcess(), given, GetCurrentProcess(), &handles.input_peek, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
        Fail("DuplicateHandle");
      }
    } else if (how == "null") {
      given = nullptr;
    } else if (how == "invalid") {
      given = INVALID_HANDLE_VALUE;
    } else if (how == "nul") {
      given = OpenForChild("NUL", output);
    } else if (how.starts_with("file=")) {
      given = OpenForChild(how.substr(std::string_view("file=").size()), output);
    } else if (how == "closed") {
      handles.closed[slot] = true;
    } else {
      Fail("the handle kind " + how);
    }
  }
  // Closed last: no handle made after the close can take the value the child is given.
  for (int slot = kInput; slot <= kError; ++slot) {
    if (!handles.closed[slot]) continue;
    handles.given[slot] = OpenForChild("NUL", slot != kInput);
    CloseHandle(handles.given[slot]);
  }
  return handles;
}

// Copies what comes through a pipe from the child to one of the parent's own handles, until the
// child's end has gone.
struct Copy {
  HANDLE from;
  HANDLE to;
};

DWORD WINAPI CopyThrough(void* argument) {
  const Copy& copy = *static_cast<const Copy*>(argument);
  WriteText(copy.to, ReadAll(copy.from));
  return 0;
}

// Copies `count` bytes from the pipe to the handle, or fewer if the child's end goes first.
void CopyBytes(HANDLE from, HANDLE to, DWORD count) {
  char chunk[kChunk];
  while (count > 0) {
    DWORD read = 0;
    if (!ReadFile(from, chunk, count < kChunk ? count : kChunk, &read, nullptr) || read == 0) {
      return;
    }
    WriteText(to, std::string(chunk, read));
    count -= read;
  }
}

bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// Writes each line once the child has read everything before it, which `peek`, a read end of the
// same pipe, shows; stops when the child has ended.
void FeedLineByLine(HANDLE feed, HANDLE peek, HANDLE process, const std::string& input) {
  std::size_t start = 0;
  while (start < input.size() && !HasEnded(process)) {
    const std::size_t stop = input.find('\n', start);
    const std::size_t end = stop == std::string::npos ? input.size() : stop + 1;
    DWORD written = 0;
    if (!WriteFile(feed, input.data() + start, static_cast<DWORD>(end - start), &written,
                   nullptr)) {
      return;
    }
    start = end;
    DWORD waiting = 1;
    while (waiting > 0 && !HasEnded(process) &&
           PeekNamedPipe(peek, nullptr, 0, nullptr, &waiting, nullptr)) {
      if (waiting > 0) Sleep(kFeedPollMilliseconds);
    }
  }
}

// Ends the child, and with it the parent, once the child has run past the time limit: whatever
// the parent is waiting for then (a copy, a feed, the child's end) is bounded by the limit.
struct Watch {
  HANDLE process;
  DWORD seconds;
};

DWORD WINAPI EndAtTheLimit(void* argument) {
  const Watch& watch = *static_cast<const Watch*>(argument);
  if (WaitForSingleObject(watch.process, watch.seconds * kMillisecondsPerSecond) != WAIT_OBJECT_0) {
    TerminateProcess(watch.process, kParentFailed);
    SetLastError(ERROR_TIMEOUT);
    Fail("the child's run within " + std::to_string(watch.seconds) + " s");
  }
  return 0;
}

void FeedInput(const ChildHandles& handles, HANDLE process, const std::string& input) {
  const HANDLE feed = handles.parent_ends[kInput];
  if (handles.input_peek != nullptr) {
    FeedLineByLine(feed, handles.input_peek, process, input);
    CloseHandle(handles.input_peek);
  } else if (!input.empty()) {
    DWORD written = 0;
    WriteFile(feed, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  CloseHandle(feed);
}

}  // namespace

int main(int argc, char** argv) {
  int child_argument = 0;
  const Options options = ReadOptions(argc, argv, child_argument);
  const std::string program = OwnFolder() + argv[child_argument] + ".exe";
  std::string command_line = CommandLine(program, child_argument + 1, argc, argv);
  const bool feeds = options.handles[kInput] == "pipe" || options.handles[kInput] == "lines";
  const std::string input = feeds ? ReadAll(GetStdHandle(STD_INPUT_HANDLE)) : std::string();
  ChildHandles handles = PrepareHandles(options);
  if (options.output_code_page != 0 && !SetConsoleOutputCP(options.output_code_page)) {
    Fail("SetConsoleOutputCP");
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles.given[kInput];
  startup.hStdOutput = handles.given[kOutput];
  startup.hStdError = handles.given[kError];
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &child)) {
    Fail("CreateProcessA of " + program);
  }
  // The child's pipe ends are the child's alone: a copy here would keep its pipes open.
  for (int slot = kInput; slot <= kError; ++slot) {
    if (handles.parent_ends[slot] != nullptr) CloseHandle(handles.given[slot]);
  }

  Watch watch{child.hProcess, options.timeout_seconds};
  const HANDLE watcher = CreateThread(nullptr, 0, EndAtTheLimit, &watch, 0, nullptr);
  if (watcher == nullptr) Fail("CreateThread");

  Copy copies[3] = {};
  HANDLE copiers[3] = {};
  if (options.close_output && handles.parent_ends[kOutput] != nullptr) {
    CopyBytes(handles.parent_ends[kOutput], GetStdHandle(STD_OUTPUT_HANDLE),
              options.close_output_after);
    CloseHandle(handles.parent_ends[kOutput]);
    handles.parent_ends[kOutput] = nullptr;
  }
  for (int slot = kOutput; slot <= kError; ++slot) {
    if (handles.parent_ends[slot] == nullptr) continue;
    copies[slot] = {handles.parent_ends[slot], GetStdHandle(kStandardHandleNumbers[slot])};
    copiers[slot] = CreateThread(nullptr, 0, CopyThrough, &copies[slot], 0, nullptr);
    if (copiers[slot] == nullptr) Fail("CreateThread");
  }
  if (feeds) FeedInput(handles, child.hProcess, input);

  WaitForSingleObject(watcher, INFINITE);
  const DWORD limit = options.timeout_seconds * kMillisecondsPerSecond;
  for (HANDLE copier : copiers) {
    if (copier != nullptr && WaitForSingleObject(copier, limit) != WAIT_OBJECT_0) {
      Fail("copying the child's output");
    }
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(child.hProcess, &code)) Fail("GetExitCodeProcess");
  WriteText(GetStdHandle(STD_ERROR_HANDLE), "exit code " + std::to_string(code) + "\r\n");
  return 0;
}
