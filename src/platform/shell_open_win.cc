/*
 * Passes programs and documents to the Windows shell after copying the UTF-16 text into wide
 * strings. ShellStart and ShellOpenDocument return once the shell has answered, while
 * ShellRunAndWait keeps the process handle, waits on it and closes it on each path that received
 * one.
 */
#include "platform/shell_open.h"

#include <windows.h>
#include <shellapi.h>

namespace zl::platform {
namespace {

// wchar_t has 16 bits here, so the unit-by-unit copy keeps surrogate pairs intact.
std::wstring ToWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

std::u16string ProgramFileName(const std::u16string& base) { return base + u".exe"; }

bool ShellStart(const std::u16string& verb, const std::u16string& program, const std::u16string& parameter) {
  std::wstring v = ToWide(verb), p = ToWide(program), a = ToWide(parameter);
  HINSTANCE answer = ShellExecuteW(nullptr, verb.empty() ? nullptr : v.c_str(), p.c_str(), a.c_str(), nullptr, SW_SHOW);
  return reinterpret_cast<INT_PTR>(answer) > 32;
}

bool ShellRunAndWait(const std::u16string& program, const std::u16string& parameter, uint32_t timeLimitMs,
                     uint32_t* exitCode) {
  std::wstring p = ToWide(program), a = ToWide(parameter);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = p.c_str();
  info.lpParameters = a.c_str();
  info.nShow = SW_SHOW;
  // The shell can succeed without starting a new process; hProcess is then null and there is
  // nothing to wait for.
  if (!ShellExecuteExW(&info) || !info.hProcess) return false;
  if (WaitForSingleObject(info.hProcess, timeLimitMs) != WAIT_OBJECT_0) {
    TerminateProcess(info.hProcess, 1);
    // TerminateProcess only requests the end, so this wait makes sure the process is gone before
    // the caller continues.
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    return false;
  }
  DWORD code = 1;
  BOOL got = GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  if (!got) return false;
  *exitCode = code;
  return true;
}

void ShellOpenDocument(const std::u16string& path) {
  std::wstring p = ToWide(path);
  ShellExecuteW(nullptr, nullptr, p.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace zl::platform
