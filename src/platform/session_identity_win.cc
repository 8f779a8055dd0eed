#include "platform/session_identity.h"

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>

#include "platform/bus_security_win.h"

namespace zl::platform {

namespace {

std::atomic<DWORD> g_consoleShellPid{0};  // found once, kept for the life of the process

DWORD FindShell(const wchar_t* exe, DWORD session) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e = {};
  e.dwSize = sizeof e;
  DWORD found = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e)) {
    DWORD s = 0;
    if (lstrcmpiW(e.szExeFile, exe) == 0 && ProcessIdToSessionId(e.th32ProcessID, &s) && s == session)
      found = e.th32ProcessID;
  }
  CloseHandle(snap);
  return found;
}

// The token of the user logged on to |session| (WTSQueryUserToken, which needs the system
// account), or null.
HANDLE SessionUserToken(DWORD session) {
  HMODULE wts = LoadLibraryW(L"wtsapi32.dll");
  if (!wts) return nullptr;
  using Fn = BOOL(WINAPI*)(ULONG, PHANDLE);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(wts, "WTSQueryUserToken")));
  HANDLE token = nullptr;
  if (!fn || !fn(session, &token)) token = nullptr;
  FreeLibrary(wts);
  return token;
}

}  // namespace

namespace win {

bool ConsoleUserSid(std::vector<BYTE>* sid) {
  DWORD session = ConsoleSessionId();
  if (session == kNoSession) return false;
  HANDLE token = SessionUserToken(session);
  if (!token) {
    // Looked up afresh (not the kept shell process): the console's user may have changed.
    DWORD pid = FindShell(L"explorer.exe", session);
    HANDLE p = pid ? OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid) : nullptr;
    if (p && !OpenProcessToken(p, TOKEN_QUERY, &token)) token = nullptr;
    if (p) CloseHandle(p);
  }
  if (!token) return false;
  bool ok = TokenUserSid(token, sid);
  CloseHandle(token);
  return ok;
}

}  // namespace win

uint32_t os::ConsoleSessionId() {
  HMODULE k = LoadLibraryW(L"kernel32.dll");
  if (!k) return kNoSession;
  using Fn = DWORD(WINAPI*)();
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k, "WTSGetActiveConsoleSessionId")));
  DWORD id = fn ? fn() : kNoSession;
  FreeLibrary(k);
  return id;
}

bool os::ProcessSessionId(uint32_t* session) {
  DWORD s = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &s)) return false;
  *session = s;
  return true;
}

bool os::IsSystemUser() {
  wchar_t name[2048] = {};
  DWORD n = 2047;
  if (!GetUserNameW(name, &n)) return false;
  return lstrcmpW(name, L"SYSTEM") == 0;
}

int64_t SessionUser(uint32_t) { return -1; }

bool ImpersonateConsoleUser(int* flag) {
  *flag = 0;
  if (testing::SystemUserOverride() == 1) return false;  // a stand-in has no console user to become
  DWORD pid = g_consoleShellPid;
  if (!pid) {
    DWORD session = ConsoleSessionId();
    if (session == kNoSession) return false;
    pid = FindShell(L"explorer.exe", session);
    if (!pid) pid = FindShell(L"winlogon.exe", session);
    if (!pid) return false;
    g_consoleShellPid = pid;
  }
  HANDLE p = OpenProcess(MAXIMUM_ALLOWED, FALSE, pid);
  if (!p) return false;
  HANDLE t = nullptr;
  bool ok = OpenProcessToken(p, 0x201EB, &t) && ImpersonateLoggedOnUser(t);
  if (t) CloseHandle(t);
  CloseHandle(p);
  if (ok) *flag = 1;
  return ok;
}

void RevertImpersonation() { RevertToSelf(); }

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }
uint32_t CurrentThreadId() { return GetCurrentThreadId(); }
bool IsWindowsXP() { return win::IsXP(); }

}  // namespace zl::platform
