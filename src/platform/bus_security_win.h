// Security of the bus's kernel objects (win32 platform files only). Every object the bus makes
// gets an explicit descriptor: a default DACL is whatever the creator's token says (an elevated
// creator's names Administrators and keeps the browser out), and a null DACL lets anyone in.
// The rules, as Windows grants access (one user, session or integrity level per row; the maker
// owns what it makes, which gives it READ_CONTROL and WRITE_DAC besides):
//
//  object                       SYSTEM  its maker          user of the session it serves       others
//  a participant's table        all     all                (the maker)                         none
//  a participant's lock         all     wait and release   (the maker)                         none
//  the service's Global\ lock   all     (SYSTEM)           wait and release: the console's     none
//  service table of session n   all     (SYSTEM)           read and write: session n's user    none
//  a participant's pipe         all     all                (the maker)                         none
//  the service's pipe           all     (SYSTEM)           connect: interactive logons         none
//
// Each keeps the low-integrity label "S:(ML;;NW;;;LW)" (Windows XP has no labels), so a
// low-integrity browser of that user may still read and write it. Only the service's pipe names
// a group: its DACL is made once, before anyone is logged on; the service then decides who is
// at the other end from the connection (PeerUserAllowed on the client's identity). A pipe names
// its creator as owner explicitly: clients identify the real service by that owner (see
// ServerMayTalk), and an elevated creator would otherwise get Administrators.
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
// holder serve the name itself, so nobody but the owner is granted that. FILE_GENERIC_READ
// carries READ_CONTROL, which is all a client needs to read the pipe's owner.
constexpr DWORD kTableAccess = FILE_MAP_READ | FILE_MAP_WRITE;
constexpr DWORD kPipeClientAccess = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;
// What a participant asks of the bus lock: wait for it and release it, nothing more, so a lock
// made by another participant (or the service) opens whoever made it.
constexpr DWORD kLockAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The user of the console session: the user the service serves. False when no user is logged
// on there.
bool ConsoleUserSid(std::vector<BYTE>* sid);
// The user logged on to |session| (the service asks the system; a stand-in for the system user
// answers its own user). False when nobody is.
bool SessionUserSid(DWORD session, std::vector<BYTE>* sid);

// Whether the console shell the service keeps (to act as the console's user) may still be used:
// it still runs and is still in the console session (|console|). After a user switch, or once
// it has ended, it is looked for again.
bool KeptShellServes(bool running, bool sessionKnown, DWORD shellSession, DWORD console);

namespace testing {
// The user a stand-in for the system user finds logged on to every session (text SID; empty:
// its own user; "none": nobody).
void OverrideSessionUserSid(const std::wstring& sid);
}  // namespace testing

// Whether a peer whose user is |peer| may talk to us (|own|): our own user and SYSTEM always;
// in a process running as SYSTEM (the service) also the user of the console session
// (|consoleUser|, null when unknown). A peer nobody could name (null) never.
inline bool PeerUserAllowed(PSID peer, PSID own, PSID consoleUser) {
  if (!peer || !own) return false;
  if (EqualSid(peer, own) || IsWellKnownSid(peer, WinLocalSystemSid)) return true;
  return consoleUser && IsWellKnownSid(own, WinLocalSystemSid) && EqualSid(peer, consoleUser);
}

// PeerUserAllowed for a peer whose user we have read, from this process (the console's user is
// looked up only where it can matter: in the service, for a peer that is not us).
inline bool PeerMayTalk(const std::vector<BYTE>& peer) {
  std::vector<BYTE> own = ProcessUserSid(), console;
  if (peer.empty() || own.empty()) return false;
  if (EqualSid(const_cast<BYTE*>(peer.data()), own.data())) return true;
  bool haveConsole = IsWellKnownSid(own.data(), WinLocalSystemSid) && ConsoleUserSid(&console);
  return PeerUserAllowed(const_cast<BYTE*>(peer.data()), own.data(), haveConsole ? console.data() : nullptr);
}

// The owner of the kernel object behind |h|, read from the handle (READ_CONTROL). False when it
// cannot be read.
inline bool HandleOwnerSid(HANDLE h, std::vector<BYTE>* sid) {
  DWORD n = 0;
  GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, nullptr, 0, &n);
  if (!n) return false;
  std::vector<BYTE> sd(n);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION, sd.data(), n, &n) ||
      !GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted) || !owner || !IsValidSid(owner))
    return false;
  sid->assign(static_cast<BYTE*>(owner), static_cast<BYTE*>(owner) + GetLengthSid(owner));
  return true;
}

// Whether the server end of the pipe a client has opened (|h|) may be talked to. The client
// cannot open the server's process: a LocalSystem service's process refuses a standard user,
// and a low-integrity one refuses even processes of the same user. What it can read is the
// pipe's owner (READ_CONTROL, granted by every pipe's DACL): a pipe's descriptor belongs to
// its name, is set by whoever made the first instance, and names that creator as owner
// (PipeSecurity). An impostor that made the name first owns it under its own user, and no
// standard user can name SYSTEM (or another user) as owner: only the token's own user, its
// owner groups, or holders of the restore privilege may. So the owner is the server's user,
// judged by PeerUserAllowed; an owner that cannot be read is refused.
inline bool ServerMayTalk(HANDLE h) {
  std::vector<BYTE> owner;
  return HandleOwnerSid(h, &owner) && PeerMayTalk(owner);
}

// The user of the client at the other end of the server end |h|, from the connection itself:
// the client's identity is impersonated (identification level is enough: clients open pipes
// with SECURITY_IDENTIFICATION) and read from the thread's token. A named pipe lends its
// client's identity only once the server has read from it, so this runs after the first read.
// False whenever the identity cannot be established. The calling thread's own token (an
// impersonation it was under) is put back.
inline bool PipeClientUserSid(HANDLE h, std::vector<BYTE>* sid) {
  HANDLE before = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &before)) before = nullptr;
  bool ok = false;
  if (ImpersonateNamedPipeClient(h)) {
    HANDLE t = nullptr;
    ok = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t) && TokenUserSid(t, sid);
    if (t) CloseHandle(t);
    if (!RevertToSelf()) ok = false;
  }
  if (before) {
    if (!SetThreadToken(nullptr, before)) ok = false;
    CloseHandle(before);
  }
  return ok;
}

// Whether the client at the other end of |h| may talk to us; refused when it cannot be told who
// it is (its process may have ended, or never lent its identity).
inline bool ClientMayTalk(HANDLE h) {
  std::vector<BYTE> peer;
  return PipeClientUserSid(h, &peer) && PeerMayTalk(peer);
}

// Within its scope the calling thread acts as the process itself, whatever it impersonated
// before (put back at the end): the service's objects are the service's, never owned by the
// user it was impersonating (an owner holds WRITE_DAC on what it owns).
class AsProcess {
 public:
  AsProcess() {
    if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &before_))
      RevertToSelf();
    else
      before_ = nullptr;
  }
  ~AsProcess() {
    if (!before_) return;
    SetThreadToken(nullptr, before_);
    CloseHandle(before_);
  }
  AsProcess(const AsProcess&) = delete;
  AsProcess& operator=(const AsProcess&) = delete;

 private:
  HANDLE before_ = nullptr;
};

constexpr wchar_t kLowLabel[] = L"S:(ML;;NW;;;LW)";

inline std::wstring HexMask(DWORD mask) {
  wchar_t buf[16];
  wsprintfW(buf, L"0x%x", mask);
  return buf;
}

// |dacl| with the low-integrity label where the system has labels.
inline bool LabelledSecurity(Security* s, const std::wstring& dacl, bool inherit) {
  if (!IsXP() && s->FromSddl(dacl + kLowLabel, inherit)) return true;
  return s->FromSddl(dacl, inherit);
}

// A participant's own objects (its local table): SYSTEM and its user.
inline bool BusSecurity(Security* s) {
  std::vector<BYTE> sid = ProcessUserSid();
  if (sid.empty()) return false;
  return LabelledSecurity(s, L"D:P(A;;GA;;;SY)(A;;GA;;;" + SidString(sid) + L")", true);
}

// The DACL of a bus lock for |user| (text SID; empty: SYSTEM alone): SYSTEM may do anything,
// the user only wait and release. Its maker owns it and may change it.
inline std::wstring LockDacl(const std::wstring& user) {
  std::wstring dacl = L"D:P(A;;GA;;;SY)";
  if (!user.empty()) dacl += L"(A;;" + HexMask(kLockAccess | READ_CONTROL) + L";;;" + user + L")";
  return dacl;
}

// The bus lock: SYSTEM and the user of the session it serves (|user|).
inline bool LockSecurity(Security* s, const std::wstring& user) { return LabelledSecurity(s, LockDacl(user), false); }

// The DACL of the service's table of a session whose user is |user| (empty: nobody is logged
// on there, and nobody but SYSTEM gets in).
inline std::wstring SessionTableDacl(const std::wstring& user) {
  std::wstring dacl = L"D:P(A;;GA;;;SY)";
  if (!user.empty()) dacl += L"(A;;GRGW;;;" + user + L")";
  return dacl;
}

inline bool SessionTableSecurity(Security* s, const std::wstring& user) {
  return LabelledSecurity(s, SessionTableDacl(user), false);
}

// The user a table's or lock's DACL grants besides SYSTEM (its first allow entry for another
// SID), as text; empty when there is none.
inline std::wstring GrantedUser(PACL dacl) {
  if (!dacl) return {};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    if (IsWellKnownSid(sid, WinLocalSystemSid)) continue;
    std::vector<BYTE> copy(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    return SidString(copy);
  }
  return {};
}

// Pipe instances: owned by their creator (named explicitly), the user and SYSTEM; the service's
// pipe also lets interactive users connect (the peer check then admits only the console
// session's user), without the right to serve it.
inline bool PipeSecurity(Security* s, bool service = false) {
  std::vector<BYTE> sid = ProcessUserSid();
  if (sid.empty()) return false;
  const std::wstring user = SidString(sid);
  std::wstring dacl = L"O:" + user + L"D:P(A;;GA;;;SY)(A;;GA;;;" + user + L")";
  if (service) dacl += L"(A;;" + HexMask(kPipeClientAccess) + L";;;IU)";
  return LabelledSecurity(s, dacl, false);
}

// The descriptors above that depend only on the process's user, made once and kept for the life
// of the process, so connections and objects do not rebuild them. Null where the descriptor
// cannot be made: the caller then does not make the object. Callers only read what the
// attributes point at.
enum class Kept { kBus, kPipe, kServicePipe };

inline SECURITY_ATTRIBUTES* KeptAttributes(Kept which) {
  static std::mutex lock;
  static Security* kept[3] = {};  // never freed: a bus thread may still use one as the library unloads
  std::lock_guard<std::mutex> g(lock);
  Security*& slot = kept[static_cast<int>(which)];
  if (!slot) {
    auto made = std::make_unique<Security>();
    bool ok = false;
    switch (which) {
      case Kept::kBus: ok = BusSecurity(made.get()); break;
      case Kept::kPipe: ok = PipeSecurity(made.get(), false); break;
      case Kept::kServicePipe:
        ok = PipeSecurity(made.get(), true);
        break;
    }
    if (!ok) return nullptr;  // tried again next time
    slot = made.release();
  }
  return slot->attributes();
}

}  // namespace zl::platform::win
