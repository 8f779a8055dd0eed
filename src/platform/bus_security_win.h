// Security of the bus's kernel objects (win32 platform files only).
//
//  - Mutex, mappings and threads: the creator's default DACL plus the low-integrity label
//    "S:(ML;;NW;;;LW)", so a low-integrity browser can still open them. Windows XP has no
//    labels; there the objects keep the default DACL (never a null DACL).
//  - Pipe instances: only the user of the session and SYSTEM get access, with the same label;
//    the service's pipe also lets interactive logons connect (read and write, never serve).
//  - The service's per-session tables: SYSTEM (and the creator) and the interactive logons
//    (S-1-5-4), with the label. A session's user is usually not known when the service makes its 51 tables at
//    start, so the table cannot name that user; "interactive" keeps out network logons,
//    services and anonymous callers, where the null DACL let anyone in.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zl::platform::win {

// Owns a descriptor made from SDDL text and the attributes that point at it.
class Security {
 public:
  Security() = default;
  ~Security() {
    if (sd_) LocalFree(sd_);
  }
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;

  bool FromSddl(const std::wstring& sddl, bool inherit) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr))
      return false;
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = sd_;
    sa_.bInheritHandle = inherit ? TRUE : FALSE;
    return true;
  }
  SECURITY_ATTRIBUTES* attributes() { return sd_ ? &sa_ : nullptr; }
  PSECURITY_DESCRIPTOR descriptor() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES sa_ = {};
};

inline bool QueryIsXP() {
  OSVERSIONINFOW v = {};
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&v)) return false;
#pragma GCC diagnostic pop
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 5 && v.dwMinorVersion == 1;
}

inline bool IsXP() {
  static const bool xp = QueryIsXP();
  return xp;
}

// The user SID of a token (the process's own when |token| is null).
inline bool TokenUserSid(HANDLE token, std::vector<BYTE>* sid) {
  HANDLE own = nullptr;
  if (!token) {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return false;
    token = own;
  }
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::vector<BYTE> buf(n ? n : 1);
  bool ok = n && GetTokenInformation(token, TokenUser, buf.data(), n, &n);
  if (ok) {
    PSID s = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    sid->assign(static_cast<BYTE*>(s), static_cast<BYTE*>(s) + GetLengthSid(s));
  }
  if (own) CloseHandle(own);
  return ok;
}

// The process's own user, looked up once: a process keeps its user for life (impersonation
// changes a thread's token, not the process's). Empty while the look-up fails.
inline std::vector<BYTE> ProcessUserSid() {
  static std::mutex lock;
  static std::vector<BYTE> sid;
  std::lock_guard<std::mutex> g(lock);
  if (sid.empty()) {
    std::vector<BYTE> found;
    if (TokenUserSid(nullptr, &found)) sid = std::move(found);
  }
  return sid;
}

inline std::wstring SidString(std::vector<BYTE>& sid) {
  LPWSTR s = nullptr;
  if (!ConvertSidToStringSidW(sid.data(), &s)) return {};
  std::wstring out = s;
  LocalFree(s);
  return out;
}

// What a client asks of a table it opens, and of a pipe it connects to. The pipe's rights
// are spelled out: GENERIC_WRITE would include FILE_CREATE_PIPE_INSTANCE, which lets its
// holder serve the name itself, so nobody but the owner is granted that.
constexpr DWORD kTableAccess = FILE_MAP_READ | FILE_MAP_WRITE;
constexpr DWORD kPipeClientAccess = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;

// The user of the console session: the user the service serves (the owner of the tables it
// makes for that session). False when no user is logged on there.
bool ConsoleUserSid(std::vector<BYTE>* sid);

// Whether a peer whose user is |peer| may talk to us (|own|): our own user and SYSTEM always;
// in a process running as SYSTEM (the service) also the user of the console session
// (|consoleUser|, null when unknown).
inline bool PeerUserAllowed(PSID peer, PSID own, PSID consoleUser) {
  if (EqualSid(peer, own) || IsWellKnownSid(peer, WinLocalSystemSid)) return true;
  return consoleUser && IsWellKnownSid(own, WinLocalSystemSid) && EqualSid(peer, consoleUser);
}

// Whether the process |pid| at the other end of a pipe may talk to us (PeerUserAllowed). A peer
// that has already ended (a sender writes and leaves at once) cannot be looked at; the pipe's
// DACL already let only the users we serve in.
inline bool ProcessMayTalk(DWORD pid) {
  if (pid == GetCurrentProcessId()) return true;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) p = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!p) return GetLastError() != ERROR_ACCESS_DENIED;
  HANDLE t = nullptr;
  std::vector<BYTE> peer, own = ProcessUserSid(), console;
  bool ok = OpenProcessToken(p, TOKEN_QUERY, &t) && TokenUserSid(t, &peer) && !own.empty();
  if (t) CloseHandle(t);
  CloseHandle(p);
  if (!ok) return true;
  if (EqualSid(peer.data(), own.data())) return true;
  bool haveConsole = IsWellKnownSid(own.data(), WinLocalSystemSid) && ConsoleUserSid(&console);
  return PeerUserAllowed(peer.data(), own.data(), haveConsole ? console.data() : nullptr);
}

constexpr wchar_t kLowLabel[] = L"S:(ML;;NW;;;LW)";

// Mutex, mappings, threads.
inline bool BusSecurity(Security* s) {
  if (IsXP()) return false;  // default security
  return s->FromSddl(kLowLabel, true);
}

inline std::wstring HexMask(DWORD mask) {
  wchar_t buf[16];
  wsprintfW(buf, L"0x%x", mask);
  return buf;
}

// Pipe instances: the user and SYSTEM; the service's pipe also lets interactive users connect
// (the peer check then admits only the console session's user), without the right to serve it.
inline bool PipeSecurity(Security* s, bool service = false) {
  std::vector<BYTE> sid = ProcessUserSid();
  if (sid.empty()) return false;
  std::wstring dacl = L"D:P(A;;GA;;;SY)(A;;GA;;;" + SidString(sid) + L")";
  if (service) dacl += L"(A;;" + HexMask(kPipeClientAccess) + L";;;IU)";
  if (!IsXP() && s->FromSddl(dacl + kLowLabel, false)) return true;
  return s->FromSddl(dacl, false);
}

// The service's per-session tables (and their creator, which is SYSTEM itself in the service).
inline bool ServiceTableSecurity(Security* s) {
  std::vector<BYTE> sid = ProcessUserSid();
  if (sid.empty()) return false;
  const std::wstring dacl = L"D:P(A;;GA;;;SY)(A;;GA;;;" + SidString(sid) + L")(A;;GRGW;;;IU)";
  if (!IsXP() && s->FromSddl(dacl + kLowLabel, true)) return true;
  return s->FromSddl(dacl, true);
}

// The descriptors above, made once and kept for the life of the process (they depend only on
// its user), so connections and objects do not rebuild them. Null where the descriptor cannot
// be made: the object then gets the default security, as with an unset Security. Callers
// only read what the attributes point at.
enum class Kept { kBus, kPipe, kServicePipe, kServiceTable };

inline SECURITY_ATTRIBUTES* KeptAttributes(Kept which) {
  static std::mutex lock;
  static Security* kept[4] = {};  // never freed: a bus thread may still use one as the library unloads
  std::lock_guard<std::mutex> g(lock);
  Security*& slot = kept[static_cast<int>(which)];
  if (!slot) {
    auto made = std::make_unique<Security>();
    bool ok = false;
    switch (which) {
      case Kept::kBus: ok = BusSecurity(made.get()); break;
      case Kept::kPipe: ok = PipeSecurity(made.get(), false); break;
      case Kept::kServicePipe: ok = PipeSecurity(made.get(), true); break;
      case Kept::kServiceTable: ok = ServiceTableSecurity(made.get()); break;
    }
    if (!ok) return nullptr;  // tried again next time
    slot = made.release();
  }
  return slot->attributes();
}

}  // namespace zl::platform::win
