// The service and the user it serves are different users: the service reaches the console
// user's clients and they reach it, and nobody else gets through either way.
//
// Linux: real users. The service runs as root, a client as an unprivileged uid and an intruder
// as a third uid, each in a child process of this test (which must run as root).
// Windows (Wine runs everything as one user): the security descriptors we build are checked
// against the access each side asks for, and the peer rule against a table of users.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus_state.h"
#include "bus/message_format.h"
#include "bus/transport.h"
#include "platform/bus_endpoint.h"
#include "platform/named_mutex.h"
#include "platform/session_identity.h"
#include "platform/shared_memory.h"
#include "zlxpcom.h"

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/bus_security_win.h"
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#endif

namespace zl::bus {
namespace {

[[maybe_unused]] const zl_wchar* W(const std::u16string& s) { return reinterpret_cast<const zl_wchar*>(s.c_str()); }

#if defined(_WIN32)

// ---- Windows: descriptors against requests --------------------------------------------------

struct Sid {
  explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid); }
  ~Sid() { LocalFree(sid); }
  PSID sid = nullptr;
};

// The rights |dacl| grants |who| by its allow entries for that SID alone (no group
// expansion), with generic rights mapped as the object's type maps them.
DWORD GrantedTo(PSECURITY_DESCRIPTOR sd, PSID who, GENERIC_MAPPING mapping) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) return 0;
  DWORD granted = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allow->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (!EqualSid(reinterpret_cast<PSID>(&allow->SidStart), who)) continue;
    DWORD mask = allow->Mask;
    MapGenericMask(&mask, &mapping);
    granted |= mask;
  }
  return granted;
}

const GENERIC_MAPPING kSectionMapping = {STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
                                         STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE,
                                         STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE, SECTION_ALL_ACCESS};
const GENERIC_MAPPING kFileMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

std::wstring OwnSidText() {
  std::vector<BYTE> sid;
  EXPECT_TRUE(platform::win::TokenUserSid(nullptr, &sid));
  return platform::win::SidString(sid);
}

std::wstring Hex(DWORD v) { return platform::win::HexMask(v); }

// The DACL and label of |sd| as text ("" when there is none).
std::wstring DaclText(PSECURITY_DESCRIPTOR sd) {
  LPWSTR text = nullptr;
  if (!sd || !ConvertSecurityDescriptorToStringSecurityDescriptorW(
                 sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, &text, nullptr))
    return L"";
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// Whether |sd| carries the low-integrity label with the no-write-up policy (read from its SACL:
// Wine does not write labels back as text).
bool HasLowLabel(PSECURITY_DESCRIPTOR sd) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL sacl = nullptr;
  if (!GetSecurityDescriptorSacl(sd, &present, &sacl, &defaulted) || !present || !sacl) return false;
  Sid low(L"S-1-16-4096");
  for (DWORD i = 0; i < sacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(sacl, i, &ace)) continue;
    auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
    if (label->Header.AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE && label->Mask == SYSTEM_MANDATORY_LABEL_NO_WRITE_UP &&
        EqualSid(reinterpret_cast<PSID>(&label->SidStart), low.sid))
      return true;
  }
  return false;
}

// What |h|'s object carries, read back from the object itself.
std::wstring LiveText(HANDLE h, SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_KERNEL_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) return L"?";
  LPWSTR text = nullptr;
  std::wstring out = L"?";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, what, &text, nullptr)) out = text;
  LocalFree(text);
  LocalFree(sd);
  return out;
}

// |text| (a DACL as SDDL) as the system writes it back, without the protected flag: Wine keeps
// neither that flag nor a label on a kernel object, so both are checked on the descriptors we
// build, and the entries on the live object.
std::wstring Canon(const std::wstring& text) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr)) return L"?";
  LPWSTR back = nullptr;
  std::wstring out = L"?";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &back,
                                                           nullptr))
    out = back;
  LocalFree(back);
  LocalFree(sd);
  if (out.rfind(L"D:P", 0) == 0) out.erase(2, 1);
  return out;
}

// The DACL a session's table should carry: SYSTEM, and read and write for |user| ("" nobody).
std::wstring TableDacl(const std::wstring& user) {
  return user.empty() ? L"D:P(A;;GA;;;SY)" : L"D:P(A;;GA;;;SY)(A;;GRGW;;;" + user + L")";
}

// A stand-in for the service (the system user), serving the session user the test names.
struct StandInService {
  StandInService() { platform::testing::OverrideSystemUser(1); }
  ~StandInService() {
    platform::win::testing::OverrideSessionUserSid(L"");
    platform::testing::OverrideSystemUser(-1);
    platform::testing::OverrideConsoleSession(0x100000000ULL);
    platform::testing::OverrideProcessSession(0x100000000ULL);
  }
  void LoggedOn(const wchar_t* user) { platform::win::testing::OverrideSessionUserSid(user); }
};

constexpr wchar_t kAlice[] = L"S-1-5-21-1-2-3-1001";
constexpr wchar_t kBob[] = L"S-1-5-21-1-2-3-1002";

// Table n grants SYSTEM and the user of session n, and nobody else: no group of users (a user
// in another session is interactive too), nobody while nobody is logged on there, and a new
// user of the session only after the earlier one's data has gone.
TEST(BusServiceUser, TheServiceTableOfASessionGrantsSystemAndThatSessionsUserOnly) {
  StandInService service;
  std::u16string name = u"Local\\ZLT_TABLE_" + Utf8ToUtf16(std::to_string(GetCurrentProcessId()));
  platform::SharedMapping m;
  bool existed = true;
  ASSERT_EQ(platform::CreateSharedMapping(name, kTableSize, 7, &existed, &m), platform::MappingResult::kOk);
  HANDLE h = static_cast<HANDLE>(m.handle);
  EXPECT_EQ(Canon(LiveText(h)), Canon(TableDacl(L""))) << "granted before anyone is known";
  platform::win::Security built;
  ASSERT_TRUE(platform::win::SessionTableSecurity(&built, kAlice));
  if (!platform::IsWindowsXP()) {
    EXPECT_TRUE(HasLowLabel(built.descriptor())) << "a low-integrity browser is kept out";
  }

  struct Step {
    const char* what;
    const wchar_t* loggedOn;  // the session's user now ("none": nobody)
    std::wstring dacl;
    bool cleared;
  };
  const Step steps[] = {
      {"alice logs on", kAlice, TableDacl(kAlice), false},
      {"alice is still there", kAlice, TableDacl(kAlice), false},
      {"bob has the session now", kBob, TableDacl(kBob), true},
      {"bob logs off", L"none", TableDacl(L""), true},
      {"alice again", kAlice, TableDacl(kAlice), false},
  };
  for (const Step& st : steps) {
    service.LoggedOn(st.loggedOn);
    bool cleared = false;
    std::wstring whileCleared;
    ASSERT_TRUE(platform::GrantSessionTable(&m, 7, [&] {
      cleared = true;
      whileCleared = LiveText(h);
    })) << st.what;
    EXPECT_EQ(Canon(LiveText(h)), Canon(st.dacl)) << st.what;
    EXPECT_EQ(cleared, st.cleared) << st.what;
    if (cleared) {
      EXPECT_EQ(Canon(whileCleared), Canon(TableDacl(L""))) << st.what << ": the earlier user could still read it";
    }
  }

  // What the table grants its user is exactly what a client asks for: its open succeeds.
  Sid alice(kAlice), interactive(L"S-1-5-4");
  platform::win::Security granted;
  ASSERT_TRUE(platform::win::SessionTableSecurity(&granted, kAlice));
  const DWORD mask = GrantedTo(granted.descriptor(), alice.sid, kSectionMapping);
  EXPECT_EQ(platform::win::kTableAccess & ~mask, 0u) << std::hex << mask;
  EXPECT_EQ(GrantedTo(granted.descriptor(), interactive.sid, kSectionMapping), 0u) << "every interactive user gets in";
  std::wstring probe = L"Local\\ZLT_GRANT_" + std::to_wstring(GetCurrentProcessId());
  platform::win::Security exact;
  ASSERT_TRUE(exact.FromSddl(L"D:P(A;;" + Hex(mask) + L";;;" + OwnSidText() + L")", false));
  HANDLE made =
      CreateFileMappingW(INVALID_HANDLE_VALUE, exact.attributes(), PAGE_READWRITE, 0, kTableSize, probe.c_str());
  ASSERT_NE(made, nullptr);
  platform::SharedMapping opened;
  ASSERT_TRUE(platform::OpenSharedMapping(std::u16string(probe.begin(), probe.end()), kTableSize, &opened))
      << "a client asks for more than the service's table grants";
  platform::CloseSharedMapping(&opened);
  CloseHandle(made);
  platform::CloseSharedMapping(&m);
}

// The service hands the console session's table on through the bus itself: a login the
// earlier user left there is gone, with its key, before the next user of that session gets in.
TEST(BusServiceUser, TheServiceClearsATableThatPassesToAnotherUser) {
  StandInService service;
  std::string tag = std::to_string(GetCurrentProcessId());
  static std::u16string mutex, data;
  mutex = u"ZLT_PASS_M_" + Utf8ToUtf16(tag);
  data = u"ZLT_PASS_D_" + Utf8ToUtf16(tag);
  ASOSetupGlobals(W(mutex), W(data));
  platform::testing::OverrideConsoleSession(3);
  service.LoggedOn(kAlice);
  ASSERT_EQ(ASOServiceInitialize(nullptr, nullptr, 0), 0);
  auto* t = static_cast<ASOSharedData*>(State().sessionMappings.at(3).view);
  HANDLE h = static_cast<HANDLE>(State().sessionMappings.at(3).handle);
  EXPECT_EQ(Canon(LiveText(h)), Canon(TableDacl(kAlice)));
  EXPECT_EQ(Canon(LiveText(static_cast<HANDLE>(State().sessionMappings.at(4).handle))), Canon(TableDacl(kAlice)))
      << "every session's user is granted at start";
  ASSERT_EQ(ASONotifySimple(W(u"login"), W(u"ann"), W(u"pw"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
            0);
  ASSERT_EQ(t->loggedIn, 1);
  const std::u16string key = ReadField(t->aesKey);
  WriteField(t->clientNames[0], u"alices_ZLUNIQUE_1_1");
  t->clientCount = 1;

  service.LoggedOn(kBob);
  ASSERT_EQ(ASONotify(W(u"openvault"), nullptr), 29) << "bob's table knows no login";
  EXPECT_EQ(Canon(LiveText(h)), Canon(TableDacl(kBob)));
  EXPECT_EQ(t->loggedIn, 0);
  EXPECT_EQ(t->userName[0], 0);
  EXPECT_EQ(t->encPassword[0], 0);
  EXPECT_EQ(t->clientCount, 0) << "alice's participants would get bob's logins";
  EXPECT_EQ(t->sessionId, 3u);
  EXPECT_EQ(ReadField(t->aesKey).size(), 64u);
  EXPECT_NE(ReadField(t->aesKey), key);
  EXPECT_EQ(Canon(LiveText(static_cast<HANDLE>(State().sessionMappings.at(4).handle))), Canon(TableDacl(kAlice)))
      << "only the console session's table follows at once";
  EXPECT_EQ(ASOServiceUninitialize(), 0);
}

// The bus lock is one "Global\" object that the service makes for SYSTEM and the console's
// user; the console session's clients use it, any other participant keeps to its session's.
TEST(BusServiceUser, TheBusLockIsOneGlobalObjectForTheServiceAndTheConsoleSession) {
  std::u16string name = u"ZLT_LOCK_" + Utf8ToUtf16(std::to_string(GetCurrentProcessId()));
  std::wstring w(name.begin(), name.end()), global = L"Global\\" + w;
  const std::wstring lockRights = Hex(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL);
  auto open = [](const std::wstring& n) { return OpenMutexW(READ_CONTROL, FALSE, n.c_str()); };
  int32_t error = 0;
  {
    StandInService service;
    platform::testing::OverrideConsoleSession(5);
    service.LoggedOn(kAlice);
    auto lock = platform::OpenNamedMutex(name, &error);
    ASSERT_TRUE(lock) << error;
    HANDLE g = open(global);
    ASSERT_NE(g, nullptr) << "the service's lock is not global";
    EXPECT_EQ(Canon(LiveText(g)), Canon(L"D:P(A;;GA;;;SY)(A;;" + lockRights + L";;;" + kAlice + L")"));
    platform::win::Security built;
    ASSERT_TRUE(platform::win::LockSecurity(&built, kAlice));
    if (!platform::IsWindowsXP()) {
      EXPECT_TRUE(HasLowLabel(built.descriptor()));
    }
    service.LoggedOn(kBob);
    ASSERT_TRUE(platform::GrantNamedMutex(name));
    EXPECT_EQ(Canon(LiveText(g)), Canon(L"D:P(A;;GA;;;SY)(A;;" + lockRights + L";;;" + kBob + L")"))
        << "the lock did not follow";

    // Participants that are not the service, with the service's lock alive (and granted to
    // us, the console's user here).
    service.LoggedOn(L"");
    ASSERT_TRUE(platform::GrantNamedMutex(name));
    EXPECT_EQ(Canon(LiveText(g)), Canon(L"D:P(A;;GA;;;SY)(A;;" + lockRights + L";;;" + OwnSidText() + L")"));
    platform::testing::OverrideSystemUser(0);
    struct Case {
      const char* what;
      uint64_t session;
      bool global;
    };
    const Case cases[] = {{"a client of the console session", 5, true}, {"a client of another session", 6, false}};
    for (const Case& c : cases) {
      platform::testing::OverrideProcessSession(c.session);
      auto mine = platform::OpenNamedMutex(name, &error);
      ASSERT_TRUE(mine) << c.what;
      HANDLE local = open(w);
      EXPECT_EQ(local == nullptr, c.global) << c.what;
      if (local) {
        EXPECT_EQ(Canon(LiveText(local)), Canon(L"D:P(A;;GA;;;SY)(A;;" + lockRights + L";;;" + OwnSidText() + L")"))
            << c.what;
        CloseHandle(local);
      }
    }
    CloseHandle(g);
  }
  // Without the service nobody makes the global lock: the console's client keeps to its own.
  platform::testing::OverrideConsoleSession(5);
  platform::testing::OverrideProcessSession(5);
  auto alone = platform::OpenNamedMutex(name + u"_alone", &error);
  ASSERT_TRUE(alone);
  EXPECT_EQ(open(global + L"_alone"), nullptr);
  HANDLE local = open(w + L"_alone");
  EXPECT_NE(local, nullptr);
  if (local) CloseHandle(local);
  platform::testing::OverrideConsoleSession(0x100000000ULL);
  platform::testing::OverrideProcessSession(0x100000000ULL);
}

// A participant's own table (and every other object the bus makes) carries an explicit DACL,
// not whatever its maker's token gives (an elevated maker's names Administrators only).
TEST(BusServiceUser, AParticipantsOwnTableGrantsSystemAndItsUser) {
  std::u16string name = u"Local\\ZLT_OWN_" + Utf8ToUtf16(std::to_string(GetCurrentProcessId()));
  platform::SharedMapping m;
  bool existed = true;
  ASSERT_EQ(platform::CreateSharedMapping(name, kTableSize, -1, &existed, &m), platform::MappingResult::kOk);
  EXPECT_EQ(Canon(LiveText(static_cast<HANDLE>(m.handle))), Canon(L"D:P(A;;GA;;;SY)(A;;GA;;;" + OwnSidText() + L")"));
  platform::CloseSharedMapping(&m);
}

TEST(BusServiceUser, TheServicePipeLetsInteractiveUsersConnectButNotServe) {
  Sid interactive(L"S-1-5-4");
  platform::win::Security service, client;
  ASSERT_TRUE(platform::win::PipeSecurity(&service, true));
  ASSERT_TRUE(platform::win::PipeSecurity(&client, false));
  const DWORD granted = GrantedTo(service.descriptor(), interactive.sid, kFileMapping);
  EXPECT_EQ(platform::win::kPipeClientAccess & ~granted, 0u) << std::hex << granted;
  EXPECT_EQ(granted & FILE_CREATE_PIPE_INSTANCE, 0u) << "interactive users could serve the service's name";
  EXPECT_EQ(GrantedTo(client.descriptor(), interactive.sid, kFileMapping), 0u) << "a client's pipe is its user's";

  // A pipe that grants us exactly that: connecting as a client does must work.
  std::u16string name = u"zlt_grant_" + Utf8ToUtf16(std::to_string(GetCurrentProcessId()));
  std::wstring pipe = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
  platform::win::Security exact;
  // Owned by its maker, as our pipes are (a client refuses any other owner).
  ASSERT_TRUE(exact.FromSddl(L"O:" + OwnSidText() + L"D:P(A;;" + Hex(granted) + L";;;" + OwnSidText() + L")", false));
  HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, exact.attributes());
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  platform::StopSignal stop;
  std::unique_ptr<platform::BusConnection> conn;
  EXPECT_EQ(platform::ConnectEndpoint(name, 1000, stop, &conn), platform::ConnectResult::kConnected)
      << "a client asks for more than the service's pipe grants";
  conn.reset();
  CloseHandle(server);
}

TEST(BusServiceUser, ThePeerRuleAdmitsTheConsoleUserToTheServiceOnly) {
  Sid system(L"S-1-5-18"), alice(L"S-1-5-21-1-2-3-1001"), bob(L"S-1-5-21-1-2-3-1002");
  struct Case {
    const char* what;
    PSID peer, own, console;
    bool allowed;
  };
  const Case cases[] = {
      {"own user", alice.sid, alice.sid, nullptr, true},
      {"SYSTEM reaches a client", system.sid, alice.sid, nullptr, true},
      {"the console user reaches the service", alice.sid, system.sid, alice.sid, true},
      {"another user reaches the service", bob.sid, system.sid, alice.sid, false},
      {"nobody at the console", alice.sid, system.sid, nullptr, false},
      {"a client serves only its own user", bob.sid, alice.sid, bob.sid, false},
      {"a peer nobody could name", nullptr, system.sid, alice.sid, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::win::PeerUserAllowed(c.peer, c.own, c.console), c.allowed) << c.what;
}

// A client decides who serves a name from the pipe's owner, which it can read without opening
// the server's process: the real service's pipe is SYSTEM's, a participant's is its user's, and
// a pipe somebody else made first under that name is refused.
TEST(BusServiceUser, AClientTalksOnlyToAPipeThatSystemOrItsOwnUserOwns) {
  struct Case {
    const char* what;
    std::wstring owner;
    platform::ConnectResult result;
  };
  const Case cases[] = {
      {"the real service (LocalSystem)", L"SY", platform::ConnectResult::kConnected},
      {"a participant of our own user", OwnSidText(), platform::ConnectResult::kConnected},
      {"another user's impostor", kBob, platform::ConnectResult::kRefusedPeer},
      {"an elevated impostor (Administrators)", L"BA", platform::ConnectResult::kRefusedPeer},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::u16string name =
        u"zlt_owner_" + Utf8ToUtf16(std::to_string(GetCurrentProcessId()) + "_" + std::to_string(i++));
    std::wstring pipe = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
    platform::win::Security sd;
    ASSERT_TRUE(sd.FromSddl(L"O:" + c.owner + L"D:P(A;;GA;;;WD)", false)) << c.what;
    HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, sd.attributes());
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << c.what;
    platform::StopSignal stop;
    std::unique_ptr<platform::BusConnection> conn;
    EXPECT_EQ(platform::ConnectEndpoint(name, 1000, stop, &conn), c.result) << c.what;
    conn.reset();
    CloseHandle(server);
  }

  // Our own endpoints name their maker as owner, whatever the maker's token would give, and
  // the thread's impersonation neither changes that nor is lost.
  std::u16string name = u"zlt_owned_" + Utf8ToUtf16(std::to_string(GetCurrentProcessId()));
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  auto listener = platform::ListenEndpoint(name);
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) << "the impersonation was dropped";
  if (token) CloseHandle(token);
  RevertToSelf();
  ASSERT_TRUE(listener);
  std::wstring pipe = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
  HANDLE h = CreateFileW(pipe.c_str(), platform::win::kPipeClientAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<BYTE> owner;
  ASSERT_TRUE(platform::win::HandleOwnerSid(h, &owner)) << "a client cannot read the owner with what it asks";
  EXPECT_EQ(platform::win::SidString(owner), OwnSidText());
  CloseHandle(h);
}

// The service decides who a client is from the connection, after the client's first message,
// and refuses whenever that cannot be established.
TEST(BusServiceUser, AServerTakesAClientOnlyWhenTheConnectionTellsWhoItIs) {
  std::wstring pipe = L"\\\\.\\pipe\\zlt_ident_" + std::to_wstring(GetCurrentProcessId());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE waiting = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                    PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(waiting, INVALID_HANDLE_VALUE);
  // A client that connects as ours does (identification level) and writes one message.
  HANDLE client = CreateFileW(pipe.c_str(), platform::win::kPipeClientAccess, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ConnectNamedPipe(waiting, nullptr);  // already connected
  DWORD n = 0;
  char buf[8];
  ASSERT_TRUE(WriteFile(client, "hi", 2, &n, nullptr));
  ASSERT_TRUE(ReadFile(waiting, buf, sizeof buf, &n, nullptr));
  struct Case {
    const char* what;
    HANDLE h;
    bool allowed;
  };
  const Case cases[] = {
      {"a client of our own user, after its first message", waiting, true},
      // (Windows also refuses an instance nobody has connected to, or whose client has sent
      // nothing yet; Wine lends the server's own identity there.)
      {"a handle that is no pipe", event, false},
      {"no handle", INVALID_HANDLE_VALUE, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::win::ClientMayTalk(c.h), c.allowed) << c.what;
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) << "the check left us impersonating";
  if (token) CloseHandle(token);
  CloseHandle(client);
  CloseHandle(waiting);
  CloseHandle(event);
}

// The shell the service acts through is dropped once it has ended or left the console session.
TEST(BusServiceUser, TheKeptConsoleShellServesOnlyWhileItRunsAtTheConsole) {
  struct Case {
    const char* what;
    bool running, sessionKnown;
    DWORD shellSession, console;
    bool serves;
  };
  const Case cases[] = {
      {"running at the console", true, true, 1, 1, true},
      {"ended (its id may be reused)", false, true, 1, 1, false},
      {"the console switched to another session", true, true, 1, 2, false},
      {"no console session", true, true, 1, platform::kNoSession, false},
      {"its session cannot be read", true, false, 1, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::win::KeptShellServes(c.running, c.sessionKnown, c.shellSession, c.console), c.serves) << c.what;
}

// Descriptors are made once per process and kept: what is kept must be exactly what a fresh
// build gives, and a live endpoint must carry the pipe's.
TEST(BusServiceUser, KeptDescriptorsAreTheOnesBuiltAndALivePipeCarriesIt) {
  using platform::win::Kept;
  struct Case {
    const char* what;
    Kept kept;
    bool (*build)(platform::win::Security*);
  };
  const Case cases[] = {
      {"bus objects", Kept::kBus, [](platform::win::Security* s) { return platform::win::BusSecurity(s); }},
      {"a client's pipe", Kept::kPipe,
       [](platform::win::Security* s) { return platform::win::PipeSecurity(s, false); }},
      {"the service's pipe", Kept::kServicePipe,
       [](platform::win::Security* s) { return platform::win::PipeSecurity(s, true); }},
  };
  for (const Case& c : cases) {
    platform::win::Security fresh;
    ASSERT_TRUE(c.build(&fresh)) << c.what;
    SECURITY_ATTRIBUTES* kept = platform::win::KeptAttributes(c.kept);
    ASSERT_NE(kept, nullptr) << c.what;
    EXPECT_EQ(kept, platform::win::KeptAttributes(c.kept)) << c.what << ": made again";
    EXPECT_EQ(DaclText(kept->lpSecurityDescriptor), DaclText(fresh.descriptor())) << c.what;
    EXPECT_EQ(kept->bInheritHandle, fresh.attributes()->bInheritHandle) << c.what;
  }

  // A client's endpoint, read back through a connection to it.
  std::u16string name = u"zlt_kept_" + Utf8ToUtf16(std::to_string(GetCurrentProcessId()));
  auto listener = platform::ListenEndpoint(name);
  ASSERT_TRUE(listener);
  std::wstring pipe = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
  HANDLE h = CreateFileW(pipe.c_str(), READ_CONTROL | FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, nullptr, 0, &n);
  std::vector<BYTE> sd(n ? n : 1);
  ASSERT_TRUE(GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, sd.data(), n, &n));
  CloseHandle(h);
  platform::win::Security client;
  ASSERT_TRUE(platform::win::PipeSecurity(&client, false));
  LPWSTR live = nullptr, built = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &live, nullptr));
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(client.descriptor(), SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &built, nullptr));
  EXPECT_EQ(std::wstring(live), std::wstring(built));
  LocalFree(live);
  LocalFree(built);
}

#else

// ---- Linux: real users ----------------------------------------------------------------------

constexpr uid_t kClientUid = 42421, kIntruderUid = 42422;
constexpr uint32_t kSession = 7;
constexpr int kWaitMs = 20000;

// What the callbacks of a participant saw, as lines.
std::mutex g_seenLock;
std::vector<std::string> g_seen;

void See(const std::string& line) {
  std::lock_guard<std::mutex> g(g_seenLock);
  g_seen.push_back(line);
}

int32_t OnClient(const zl_wchar* action, ASONotifyData* v) {
  std::string line = "cb " + Utf16ToUtf8(FromWide(action));
  zl_wchar* f[5] = {v->data0, v->data1, v->data2, v->data3, v->data4};
  for (int i = 0; i < 5; ++i)
    if (f[i]) line += " d" + std::to_string(i) + "=" + Utf16ToUtf8(FromWide(f[i]));
  for (zl_wchar* p : f) std::free(p);
  std::free(const_cast<zl_wchar*>(action));
  See(line);
  return 0;
}

bool OnRaw(const zl_wchar* msg, uint32_t, void*, uint32_t*) {
  See("raw " + Utf16ToUtf8(FromWide(msg)));
  return true;
}

bool Seen(const std::string& prefix, int ms) {
  for (int waited = 0;; waited += 5) {
    {
      std::lock_guard<std::mutex> g(g_seenLock);
      for (const std::string& l : g_seen)
        if (l.rfind(prefix, 0) == 0) return true;
    }
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A child process of this test, driven line by line: each command runs |handler| in the child
// and its answer comes back. The child is forked before this process starts any thread.
class Actor {
 public:
  using Handler = std::function<std::string(const std::string&)>;
  Actor(uid_t uid, Handler handler) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]), close(up[0]);
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
        _exit(3);
      std::string line;
      char c;
      while (read(down[0], &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        std::string answer = handler(line) + "\n";
        if (write(up[1], answer.data(), answer.size()) < 0) break;
        line.clear();
      }
      _exit(0);
    }
    close(down[0]), close(up[1]);
    in_ = down[1], out_ = up[0];
  }
  ~Actor() {
    if (pid_ <= 0) return;
    close(in_);
    close(out_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The child's answer to |line| ("<no answer>" when it gives none in time).
  std::string Ask(const std::string& line) {
    std::string out = line + "\n";
    if (pid_ <= 0 || write(in_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "<no answer>";
    std::string answer;
    for (;;) {
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) <= 0) return "<no answer>";
      char c;
      if (read(out_, &c, 1) != 1) return "<no answer>";
      if (c == '\n') return answer;
      answer += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

std::string Code(int32_t rc) { return std::to_string(rc); }

class BusServiceUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the service runs as root and the others as unprivileged uids";
    std::string tag = std::to_string(getpid());
    mutex_ = "ZLT_SU_M_" + tag;
    data_ = "ZLT_SU_D_" + tag;
    char base[] = "/tmp/zlt-users-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    // Everyone may pass through; each folder inside belongs to whoever serves from it.
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    Folder("service", 0, 0755);
    Folder("client", kClientUid, 0700);
    Folder("intruder", kIntruderUid, 0755);
    Folder("intruder-home", kIntruderUid, 0700);
  }
  void TearDown() override {
    if (base_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
    for (uid_t uid : {uid_t(0), kClientUid, kIntruderUid}) {
      std::string u = std::to_string(uid);
      shm_unlink(("/zl-" + u + "-M-" + mutex_).c_str());
      shm_unlink(("/zl-" + u + "-L-" + data_).c_str());
    }
    for (int n = 0; n <= 50; ++n) shm_unlink(("/zl-G-" + data_ + "_" + std::to_string(n)).c_str());
  }
  void Folder(const std::string& name, uid_t owner, mode_t mode) {
    std::string p = base_ + "/" + name;
    ASSERT_EQ(mkdir(p.c_str(), mode), 0);
    ASSERT_EQ(chown(p.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  }
  std::string Dir(const std::string& name) const { return base_ + "/" + name; }

  // Settings every participant of this test shares: the bus names, the console session.
  void Join(const std::string& serviceDir) {
    static std::u16string m, d;
    m = Utf8ToUtf16(mutex_);
    d = Utf8ToUtf16(data_);
    ASOSetupGlobals(W(m), W(d));
    platform::testing::OverrideConsoleSession(kSession);
    platform::testing::OverrideProcessSession(kSession);  // everyone here is at the console
    platform::testing::OverrideServiceEndpointDir(serviceDir);
  }

  std::string mutex_, data_, base_;
};

// The service's table of the console session passes with the session to its next user: taken
// back (with any mode its owner gave it), cleared, and only then handed over.
TEST_F(BusServiceUser, TheServiceClearsATableThatPassesToAnotherUser) {
  Join(Dir("service"));
  platform::testing::OverrideSystemUser(1);
  platform::testing::OverrideSessionUser(kClientUid);
  ASSERT_EQ(ASOServiceInitialize(nullptr, nullptr, 0), 0);
  platform::SharedMapping& m = State().sessionMappings.at(static_cast<int>(kSession));
  auto* t = static_cast<ASOSharedData*>(m.view);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(m.handle) - 1);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_uid, kClientUid);
  ASSERT_EQ(ASONotifySimple(W(u"login"), W(u"ann"), W(u"pw"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
            0);
  const std::u16string key = ReadField(t->aesKey);
  WriteField(t->clientNames[0], u"anns_ZLUNIQUE_1_1");
  t->clientCount = 1;
  ASSERT_EQ(fchmod(fd, 0666), 0);  // what its owner may do to it

  platform::testing::OverrideSessionUser(kIntruderUid);
  EXPECT_EQ(ASONotify(W(u"openvault"), nullptr), 29) << "the next user finds the last login";
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_uid, kIntruderUid);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(t->loggedIn, 0);
  EXPECT_EQ(t->userName[0], 0);
  EXPECT_EQ(t->encPassword[0], 0);
  EXPECT_EQ(t->clientCount, 0);
  EXPECT_EQ(t->sessionId, kSession);
  EXPECT_NE(ReadField(t->aesKey), key);
  EXPECT_EQ(ASOServiceUninitialize(), 0);
  platform::testing::OverrideSessionUser(-1);
  platform::testing::OverrideSystemUser(-1);
  platform::testing::OverrideConsoleSession(0x100000000ULL);
  platform::testing::OverrideProcessSession(0x100000000ULL);
}

TEST_F(BusServiceUser, TheServiceAndTheConsoleUsersClientTalkAndAThirdUserIsRefused) {
  // The service: root, serving the client's uid as the console session's user.
  Actor service(0, [this](const std::string& cmd) -> std::string {
    if (cmd == "start") {
      Join(Dir("service"));
      platform::testing::OverrideSystemUser(1);  // root stands for the system account here
      platform::testing::OverrideSessionUser(kClientUid);
      platform::testing::OverrideUserEndpointDir(Dir("client") + "/zlxpcom-bus");
      ASOLIBSetProcessMsgCallback(&OnRaw);
      return Code(ASOServiceInitialize(nullptr, &OnClient, 0));
    }
    if (cmd == "openvault") return Code(ASONotify(W(u"openvault"), nullptr));
    if (cmd.rfind("seen ", 0) == 0) return Seen(cmd.substr(5), kWaitMs) ? "yes" : "no";
    if (cmd.rfind("unseen ", 0) == 0) return Seen(cmd.substr(7), 0) ? "yes" : "no";
    if (cmd.rfind("sendto-intruder ", 0) == 0) {
      // The client's name, but served from the intruder's folder.
      platform::testing::OverrideUserEndpointDir(Dir("intruder-home") + "/zlxpcom-bus");
      int32_t rc = SendNamedPipeMsg(Utf8ToUtf16(cmd.substr(16)), u"<openvault/>");
      platform::testing::OverrideUserEndpointDir(Dir("client") + "/zlxpcom-bus");
      return Code(rc);
    }
    return "?";
  });
  Actor client(kClientUid, [this](const std::string& cmd) -> std::string {
    if (cmd == "start") {
      setenv("XDG_RUNTIME_DIR", Dir("client").c_str(), 1);
      Join(Dir("service"));
      int32_t rc = ASOInitialize(W(u"client"), &OnClient, 0);
      if (rc != 0) return Code(rc);
      // The service's table of the console session, not a table of our own.
      return State().table->sessionId == kSession ? "0" : "local table";
    }
    if (cmd == "name") return Utf16ToUtf8(State().ownName);
    if (cmd == "login") return Code(ASONotifySimple(W(u"login"), W(u"ann"), W(u"pw"), nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr));
    if (cmd == "ping") return Code(ASONotifySimple(W(u"ping"), W(u"1"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr));
    if (cmd == "to-impostor") {
      // A "service" that the intruder serves: the client will not talk to it.
      platform::testing::OverrideServiceEndpointDir(Dir("intruder"));
      int32_t rc = SendNamedPipeMsg(u"ASOGLOBALSERVICE", u"<ping data0=\"secret\"/>");
      platform::testing::OverrideServiceEndpointDir(Dir("service"));
      return Code(rc);
    }
    if (cmd.rfind("seen ", 0) == 0) return Seen(cmd.substr(5), kWaitMs) ? "yes" : "no";
    return "?";
  });
  Actor intruder(kIntruderUid, [this](const std::string& cmd) -> std::string {
    static std::unique_ptr<platform::BusListener> listener;
    if (cmd == "post") {
      // Straight to the service's endpoint, as any local user can reach it.
      platform::testing::OverrideServiceEndpointDir(Dir("service"));
      return Code(SendNamedPipeMsg(u"ASOGLOBALSERVICE", u"<login data0=\"evil\" data1=\"x\"/>"));
    }
    if (cmd == "impostor") {
      platform::testing::OverrideServiceEndpointDir(Dir("intruder"));
      listener = platform::ListenEndpoint(u"ASOGLOBALSERVICE");
      return listener ? "0" : "no endpoint";
    }
    if (cmd.rfind("pose ", 0) == 0) {
      setenv("XDG_RUNTIME_DIR", Dir("intruder-home").c_str(), 1);
      listener = platform::ListenEndpoint(Utf8ToUtf16(cmd.substr(5)));
      return listener ? "0" : "no endpoint";
    }
    return "?";
  });

  ASSERT_EQ(service.Ask("start"), "0");
  ASSERT_EQ(client.Ask("start"), "0");
  // Both ways between the service and the console user's client.
  ASSERT_EQ(client.Ask("login"), "0");
  EXPECT_EQ(service.Ask("seen cb login d0=ann d1=pw"), "yes") << "the service refused the console user";
  ASSERT_EQ(service.Ask("openvault"), "0");
  EXPECT_EQ(client.Ask("seen cb openvault"), "yes") << "the client refused the service";

  // A third user reaches the service's endpoint, and is turned away before anything is read:
  // the client's message that follows arrives, the intruder's never does.
  // (Its write may or may not get in before the service hangs up: 0 or 20.)
  std::string posted = intruder.Ask("post");
  EXPECT_TRUE(posted == "0" || posted == "20") << posted;
  ASSERT_EQ(client.Ask("ping"), "0");
  EXPECT_EQ(service.Ask("seen raw <ping"), "yes");
  EXPECT_EQ(service.Ask("unseen cb login d0=evil"), "no") << "the service took a third user's message";

  // Neither side talks to an endpoint that a third user serves under a name it trusts.
  ASSERT_EQ(intruder.Ask("impostor"), "0");
  EXPECT_EQ(client.Ask("to-impostor"), "18") << "the client talked to a third user posing as the service";
  std::string clientName = client.Ask("name");
  ASSERT_EQ(intruder.Ask("pose " + clientName), "0");
  EXPECT_EQ(service.Ask("sendto-intruder " + clientName), "18") << "the service talked to a third user";
}

#endif

}  // namespace
}  // namespace zl::bus
