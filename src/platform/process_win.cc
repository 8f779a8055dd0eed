/*
 * Starts a child with CreateProcessW and either waits for it up to a limit or lets it run on.
 * Start fills a PROCESS_INFORMATION whose two handles belong to the caller, and both public calls
 * close them. Closing handles does not end the child.
 */
#include <windows.h>

#include <vector>

#include "platform/process.h"

namespace zl::platform {
namespace {

bool Start(const std::u16string& application, const std::u16string& commandLine, PROCESS_INFORMATION* pi) {
  std::wstring app(application.begin(), application.end());
  // CreateProcessW may write into the command line.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  // The vector was built from the characters alone, and CreateProcessW needs a terminated string.
  line.push_back(L'\0');
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi) != 0;
}

}  // namespace

bool RunProcess(const std::u16string& application, const std::u16string& commandLine, uint32_t limitMs,
                uint32_t* exitCode) {
  PROCESS_INFORMATION pi = {};
  if (!Start(application, commandLine, &pi)) return false;
  // A time-out and a failed wait both count as not ended, and so lead to termination.
  bool ended = WaitForSingleObject(pi.hProcess, limitMs) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, INFINITE);  // termination is asynchronous, and prompt
  }
  DWORD code = 0;
  // The exit code must be read before the process handle is closed.
  BOOL ok = GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  *exitCode = ended && ok ? code : 0;
  return ended;
}

bool StartProcess(const std::u16string& application, const std::u16string& commandLine) {
  PROCESS_INFORMATION pi = {};
  if (!Start(application, commandLine, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace zl::platform
