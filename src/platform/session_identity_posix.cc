#include "platform/session_identity.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace zl::platform {

namespace {

// "KEY=value" from a logind state file, read afresh.
std::string ReadLogindValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

// The same, kept per file and key while the file stays the same one: logind replaces a state
// file whole (a new file renamed over the old), so a changed file has a new identity or time,
// and a stat is all a repeated look-up costs.
std::string LogindValue(const std::string& path, const std::string& key) {
  struct Entry {
    dev_t dev;
    ino_t ino;
    struct timespec mtime;
    off_t size;
    std::string value;
  };
  static std::mutex lock;
  static std::map<std::string, Entry>* cache = new std::map<std::string, Entry>();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  const std::string id = path + '\n' + key;
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = cache->find(id);
    if (it != cache->end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec &&
        it->second.size == st.st_size)
      return it->second.value;
  }
  std::string value = ReadLogindValue(path, key);
  struct stat after;
  // Kept only when the file did not change while it was read.
  if (stat(path.c_str(), &after) == 0 && after.st_ino == st.st_ino && after.st_mtim.tv_sec == st.st_mtim.tv_sec &&
      after.st_mtim.tv_nsec == st.st_mtim.tv_nsec && after.st_size == st.st_size) {
    std::lock_guard<std::mutex> g(lock);
    if (cache->size() > 64) cache->clear();  // sessions come and go: the cache stays small
    (*cache)[id] = Entry{st.st_dev, st.st_ino, st.st_mtim, st.st_size, value};
  }
  return value;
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
  // A process's audit session changes only when it sets its login user, which takes root's
  // audit right: other processes keep the answer (per process, as a forked child asks again).
  static std::atomic<uint64_t> kept{0};  // pid << 32 | session, 0 when none
  const uint64_t pid = static_cast<uint64_t>(getpid());
  uint64_t k = kept.load();
  if (k != 0 && (k >> 32) == pid) {
    *session = static_cast<uint32_t>(k);
    return true;
  }
  std::ifstream in("/proc/self/sessionid");
  std::string s;
  if (!(in >> s) || !ParseU32(s, session)) return false;
  if (*session == 0xFFFFFFFFu) *session = 0;  // outside any login session, as a system daemon is
  if (geteuid() != 0) kept = pid << 32 | *session;
  return true;
}

bool os::IsSystemUser() {
  return geteuid() == 0;
}

int64_t SessionUser(uint32_t session) {
  if (testing::SessionUserOverride() >= 0) return testing::SessionUserOverride();
  if (testing::SystemUserOverride() == 1) return static_cast<int64_t>(geteuid());
  // No session has no state file: nothing to look at (a sender asks this per message).
  if (session == kNoSession) return -1;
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
