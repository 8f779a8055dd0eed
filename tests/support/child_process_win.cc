/*
 * Runs a child program with inheritable pipes as its standard input and output. Spawn builds one
 * quoted command line through Widen and Quote, then keeps the process handle and the parent's pipe
 * ends for the other methods. Writing and closing the input share inputLock_. The two functions
 * that look for processes by name do nothing here.
 */
#include <windows.h>

#include "child_process.h"

namespace zl::test {

namespace {
std::wstring Widen(const std::string& s) {
  std::wstring w;
  // The length is passed explicitly, so n counts no terminator; an empty string gives 0 and skips
  // the second call.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  w.resize(static_cast<size_t>(n));
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& a) {
  // An empty argument needs quotes or it would vanish from the command line. Backslashes alone
  // need none, as they are special only before a quote.
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      // The run of backslashes is already in the output, so adding slashes + 1 doubles it and
      // escapes the quote. One backslash before a quote becomes three, read back as one backslash
      // and a quote.
      out.append(slashes + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, L'\\');
  return out + L"\"";
}
}  // namespace

bool ChildProcess::Spawn(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return false;
  if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
    CloseHandle(inRead), CloseHandle(inWrite);
    return false;
  }
  // Only the child's two ends stay inheritable. A child holding a copy of inWrite would never see
  // its input end.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  std::wstring cmd = Quote(Widen(program));
  for (auto& a : args) cmd += L" " + Quote(Widen(a));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. With no
  // application name, the program is taken from the first quoted element.
  BOOL ok = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (!ok) {
    CloseHandle(inWrite), CloseHandle(outRead);
    return false;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  in_ = reinterpret_cast<intptr_t>(inWrite);
  out_ = reinterpret_cast<intptr_t>(outRead);
  return true;
}

long ChildProcess::ReadSome(char* buf, size_t n) {
  DWORD got = 0;
  // ReadFile fails once the child's end is closed, so the end of output arrives as -1 here, not as
  // 0.
  if (!ReadFile(reinterpret_cast<HANDLE>(out_), buf, static_cast<DWORD>(n), &got, nullptr)) return -1;
  return static_cast<long>(got);
}

bool ChildProcess::WriteAll(const char* data, size_t n) {
  std::lock_guard<std::mutex> g(inputLock_);
  if (in_ == -1) return false;
  while (n > 0) {
    DWORD w = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(in_), data, static_cast<DWORD>(n), &w, nullptr) || w == 0) return false;
    data += w, n -= w;
  }
  return true;
}

int ChildProcess::WaitExit(int timeoutMs) {
  // A timeout and a failed wait both give -1, leaving exited_ and exitCode_ as they were.
  if (WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  exited_ = true;
  exitCode_ = static_cast<int>(code);
  return exitCode_;
}

// 137 is the code the POSIX side reports after SIGKILL, so both give the same result.
void ChildProcess::KillNow() { TerminateProcess(static_cast<HANDLE>(process_), 137); }

void ChildProcess::CloseInput() {
  std::lock_guard<std::mutex> g(inputLock_);
  if (in_ != -1) CloseHandle(reinterpret_cast<HANDLE>(in_)), in_ = -1;
}

void ChildProcess::CloseHandles() {
  if (out_ != -1) CloseHandle(reinterpret_cast<HANDLE>(out_)), out_ = -1;
  if (process_) CloseHandle(static_cast<HANDLE>(process_)), process_ = nullptr;
}

std::vector<unsigned long> ProcessesNaming(const std::string&) { return {}; }
bool StopProcessesNaming(const std::string&, int) { return true; }

}  // namespace zl::test
