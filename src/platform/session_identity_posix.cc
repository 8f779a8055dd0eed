#include "platform/session_identity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zl::platform {

namespace {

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

uint32_t os::ConsoleSessionId() {
  uint32_t id;
  return ParseU32(LogindValue("/run/systemd/seats/seat0", "ACTIVE"), &id) ? id : kNoSession;
}

bool os::ProcessSessionId(uint32_t* session) {
  std::ifstream in("/proc/self/sessionid");
  std::string s;
  if (!(in >> s) || !ParseU32(s, session)) return false;
  if (*session == 0xFFFFFFFFu) *session = 0;  // outside any login session, as a system daemon is
  return true;
}

bool os::IsSystemUser() {
  return geteuid() == 0;
}

int64_t SessionUser(uint32_t session) {
  if (testing::SessionUserOverride() >= 0) return testing::SessionUserOverride();
  if (testing::SystemUserOverride() == 1) return static_cast<int64_t>(geteuid());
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
