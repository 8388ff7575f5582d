// A Windows parent for the end-to-end tests: runs a child as Windows starts it and reports what
// only a Windows parent sees, the child's exit code with all 32 bits.
//
//   parent CHILD [ARGUMENTS...]
//
// CHILD is a path relative to this program's folder, without ".exe". The child shares the
// parent's standard output and error; its standard input is a Windows pipe that the parent fills
// with everything on its own standard input and then closes, so that the child's reads end the
// way they end on a Windows pipe whose writer has gone. Once the child has ended, the parent
// writes "exit code N" (N unsigned decimal) and CR LF to its standard error and exits with 0; it
// exits with 1 when it cannot run the child.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

constexpr DWORD kChunk = 4096;
constexpr int kMinimumArguments = 2;
constexpr UINT kParentFailed = 1;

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
std::string CommandLine(const std::string& program, int argc, char** argv) {
  std::string line = "\"" + program + "\"";
  for (int index = kMinimumArguments; index < argc; ++index) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < kMinimumArguments) Fail("the command line (no child named)");
  const std::string program = OwnFolder() + argv[1] + ".exe";
  std::string command_line = CommandLine(program, argc, argv);
  const std::string input = ReadAll(GetStdHandle(STD_INPUT_HANDLE));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr;
  HANDLE feed = nullptr;
  if (!CreatePipe(&child_input, &feed, &inheritable, 0)) Fail("CreatePipe");
  // Only the read end goes to the child; a write end in the child would keep the pipe open.
  if (!SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0)) Fail("SetHandleInformation");

  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &child)) {
    Fail("CreateProcessA of " + program);
  }
  CloseHandle(child_input);
  DWORD written = 0;
  if (!input.empty())
    WriteFile(feed, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(feed);

  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(child.hProcess, &code)) Fail("GetExitCodeProcess");
  WriteText(GetStdHandle(STD_ERROR_HANDLE), "exit code " + std::to_string(code) + "\r\n");
  return 0;
}
