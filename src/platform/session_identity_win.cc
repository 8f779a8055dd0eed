#include "platform/session_identity.h"

#include <windows.h>
#include <tlhelp32.h>

#include <mutex>
#include <string>

#include "platform/bus_security_win.h"
#include "platform/safe_library_win.h"

namespace zl::platform {

namespace {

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
  HMODULE wts = LoadSystemLibrary(L"wtsapi32.dll");
  if (!wts) return nullptr;
  using Fn = BOOL(WINAPI*)(ULONG, PHANDLE);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(wts, "WTSQueryUserToken")));
  HANDLE token = nullptr;
  if (!fn || !fn(session, &token)) token = nullptr;
  FreeLibrary(wts);
  return token;
}

std::mutex g_standInLock;
std::wstring g_standInSessionUser;  // set by tests: the user a stand-in service serves

}  // namespace

namespace win {

namespace testing {
void OverrideSessionUserSid(const std::wstring& sid) {
  std::lock_guard<std::mutex> g(g_standInLock);
  g_standInSessionUser = sid;
}
}  // namespace testing

bool SessionUserSid(DWORD session, std::vector<BYTE>* sid) {
  if (session == kNoSession) return false;
  if (zl::platform::testing::SystemUserOverride() == 1) {
    // A stand-in for the system user serves its own user, or the one a test names.
    std::wstring text;
    {
      std::lock_guard<std::mutex> g(g_standInLock);
      text = g_standInSessionUser;
    }
    if (text.empty()) {
      *sid = ProcessUserSid();
      return !sid->empty();
    }
    if (text == L"none") return false;
    PSID s = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &s)) return false;
    sid->assign(static_cast<BYTE*>(s), static_cast<BYTE*>(s) + GetLengthSid(s));
    LocalFree(s);
    return true;
  }
  HANDLE token = SessionUserToken(session);
  if (!token) {
    // Looked up afresh (not the kept shell process): the session's user may have changed.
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

bool ConsoleUserSid(std::vector<BYTE>* sid) { return SessionUserSid(ConsoleSessionId(), sid); }

bool KeptShellServes(bool running, bool sessionKnown, DWORD shellSession, DWORD console) {
  return running && sessionKnown && console != kNoSession && shellSession == console;
}

}  // namespace win

namespace {

// The console's shell whose user the service impersonates, kept open: an open process keeps
// its id from being reused, and is looked for again once it has ended or the console has moved
// to another session (a user switch), so the service never acts as a user who has left the
// console, nor as whatever process got the old id.
std::mutex g_shellLock;
HANDLE g_consoleShell = nullptr;

bool StillServes(HANDLE process, DWORD console) {
  DWORD session = 0;
  bool known = ProcessIdToSessionId(GetProcessId(process), &session);
  return win::KeptShellServes(WaitForSingleObject(process, 0) == WAIT_TIMEOUT, known, session, console);
}

// The console's shell, found again where the kept one no longer serves; null when there is none.
// Under g_shellLock.
HANDLE ConsoleShell() {
  DWORD console = ConsoleSessionId();
  if (g_consoleShell && StillServes(g_consoleShell, console)) return g_consoleShell;
  if (g_consoleShell) CloseHandle(g_consoleShell);
  g_consoleShell = nullptr;
  if (console == kNoSession) return nullptr;
  DWORD pid = FindShell(L"explorer.exe", console);
  if (!pid) pid = FindShell(L"winlogon.exe", console);
  HANDLE p = pid ? OpenProcess(MAXIMUM_ALLOWED, FALSE, pid) : nullptr;
  // The id was found before the process was opened: it must still be a live process at the console.
  if (p && !StillServes(p, console)) {
    CloseHandle(p);
    p = nullptr;
  }
  g_consoleShell = p;
  return p;
}

}  // namespace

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
  std::lock_guard<std::mutex> g(g_shellLock);
  HANDLE p = ConsoleShell();
  if (!p) return false;
  HANDLE t = nullptr;
  bool ok = OpenProcessToken(p, 0x201EB, &t) && ImpersonateLoggedOnUser(t);
  if (t) CloseHandle(t);
  if (ok) *flag = 1;
  return ok;
}

void RevertImpersonation() { RevertToSelf(); }

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }
uint32_t CurrentThreadId() { return GetCurrentThreadId(); }
bool IsWindowsXP() { return win::IsXP(); }

}  // namespace zl::platform
