#include "platform/session_identity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

namespace zl::platform {

namespace {

std::atomic<int> g_systemOverride{-1};
std::atomic<uint64_t> g_consoleOverride{0x100000000ULL};

// "KEY=value" from a logind state file.
std::string LogindValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

bool ParseU32(const std::string& s, uint32_t* out) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFULL) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

namespace testing {
void OverrideSystemUser(int mode) { g_systemOverride = mode; }
void OverrideConsoleSession(uint64_t session) { g_consoleOverride = session; }
int SystemUserOverride() { return g_systemOverride; }
}  // namespace testing

uint32_t ConsoleSessionId() {
  uint64_t o = g_consoleOverride;
  if (o <= 0xFFFFFFFFULL) return static_cast<uint32_t>(o);
  uint32_t id;
  return ParseU32(LogindValue("/run/systemd/seats/seat0", "ACTIVE"), &id) ? id : kNoSession;
}

bool ProcessSessionId(uint32_t* session) {
  if (g_systemOverride == 1) return *session = 0, true;
  std::ifstream in("/proc/self/sessionid");
  std::string s;
  if (!(in >> s) || !ParseU32(s, session)) return false;
  if (*session == 0xFFFFFFFFu) *session = 0;  // outside any login session, as a system daemon is
  return true;
}

bool IsSystemUser() {
  int o = g_systemOverride;
  if (o >= 0) return o == 1;
  return geteuid() == 0;
}

int64_t SessionUser(uint32_t session) {
  if (g_systemOverride == 1) return static_cast<int64_t>(geteuid());
  uint32_t uid;
  if (ParseU32(LogindValue("/run/systemd/sessions/" + std::to_string(session), "UID"), &uid)) return uid;
  return -1;
}

bool ImpersonateConsoleUser(int* flag) {
  // Objects the service makes for a session are handed to that session's user when they are
  // made (see shared_memory_posix.cc); thread credentials do not change.
  *flag = 0;
  return false;
}

void RevertImpersonation() {}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }
uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
bool IsWindowsXP() { return false; }

}  // namespace zl::platform
