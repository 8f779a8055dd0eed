#include "platform/named_mutex.h"

#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/bus_security_win.h"
#include "platform/session_identity.h"

namespace zl::platform {

namespace {

class WinNamedMutex : public NamedMutex {
 public:
  explicit WinNamedMutex(HANDLE h) : h_(h) {}
  ~WinNamedMutex() override { CloseHandle(h_); }

  MutexWait Lock(uint32_t timeoutMs) override {
    DWORD r = WaitForSingleObject(h_, timeoutMs);
    if (r == WAIT_OBJECT_0) return MutexWait::kAcquired;
    if (r == WAIT_ABANDONED) return MutexWait::kAbandoned;  // owned all the same
    error_ = static_cast<int32_t>(GetLastError());
    return r == WAIT_TIMEOUT ? MutexWait::kTimeout : MutexWait::kFailed;
  }

  bool Unlock() override {
    if (ReleaseMutex(h_)) return true;
    error_ = static_cast<int32_t>(GetLastError());
    return false;
  }

  int32_t LastError() const override { return error_; }

 private:
  HANDLE h_;
  int32_t error_ = 0;
};

// The lock of the service's tables is one "Global\" object, so the service and the console
// session's clients wait for each other. Only the service makes it, granting SYSTEM and the
// console session's user (GrantNamedMutex follows that user); a client of the console session
// opens it when it exists and grants it, and otherwise (no service, or another session) keeps
// to a lock of its own session, as it keeps to a table of its own session then. Either way a
// participant asks only for what a wait and a release need.
std::wstring GlobalName(const std::wstring& name) { return L"Global\\" + name; }

std::wstring TextSid(const std::vector<BYTE>& sid) {
  std::vector<BYTE> copy = sid;
  return copy.empty() ? std::wstring() : win::SidString(copy);
}

// Opens |name|, or makes it with |sa| (null: not made). Another participant may make it between
// the two, so a few rounds settle it.
HANDLE OpenOrCreate(const std::wstring& name, SECURITY_ATTRIBUTES* sa) {
  for (int round = 0; round < 4; ++round) {
    HANDLE h = OpenMutexW(win::kLockAccess, FALSE, name.c_str());
    if (h || GetLastError() != ERROR_FILE_NOT_FOUND || !sa) return h;
    h = CreateMutexW(sa, FALSE, name.c_str());
    if (h && GetLastError() != ERROR_ALREADY_EXISTS) return h;
    if (h) CloseHandle(h);  // made by another meanwhile, with every right: opened again below
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<NamedMutex> OpenNamedMutex(const std::u16string& name, int32_t* error) {
  std::wstring w(name.begin(), name.end());
  HANDLE h = nullptr;
  if (IsSystemUser()) {
    win::Security sec;
    std::vector<BYTE> console;
    if (!win::LockSecurity(&sec, win::ConsoleUserSid(&console) ? TextSid(console) : std::wstring())) {
      *error = static_cast<int32_t>(GetLastError());
      return nullptr;
    }
    h = OpenOrCreate(GlobalName(w), sec.attributes());
  } else {
    if (InConsoleSession()) h = OpenMutexW(win::kLockAccess, FALSE, GlobalName(w).c_str());
    if (!h) {
      win::Security sec;
      std::vector<BYTE> own = win::ProcessUserSid();
      if (own.empty() || !win::LockSecurity(&sec, TextSid(own))) {
        *error = static_cast<int32_t>(GetLastError());
        return nullptr;
      }
      h = OpenOrCreate(w, sec.attributes());
    }
  }
  if (!h) {
    *error = static_cast<int32_t>(GetLastError());
    return nullptr;
  }
  return std::make_unique<WinNamedMutex>(h);
}

bool GrantNamedMutex(const std::u16string& name) {
  if (!IsSystemUser()) return true;
  std::wstring w(name.begin(), name.end());
  HANDLE h = OpenMutexW(READ_CONTROL | WRITE_DAC, FALSE, GlobalName(w).c_str());
  if (!h) return GetLastError() == ERROR_FILE_NOT_FOUND;  // nobody holds it: nothing to hand on
  std::vector<BYTE> console;
  const std::wstring user = win::ConsoleUserSid(&console) ? TextSid(console) : std::wstring();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  bool ok = GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) ==
            ERROR_SUCCESS;
  if (ok && win::GrantedUser(dacl) != user) {
    win::Security sec;
    PACL want = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ok = win::LockSecurity(&sec, user) && GetSecurityDescriptorDacl(sec.descriptor(), &present, &want, &defaulted) &&
         SetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, want, nullptr) == ERROR_SUCCESS;
  }
  if (sd) LocalFree(sd);
  CloseHandle(h);
  return ok;
}

}  // namespace zl::platform
