// The parts of session identity that do not depend on the OS: the test stand-ins and how they
// take precedence over what the system answers.
#include "platform/session_identity.h"

#include <atomic>

namespace zl::platform {

namespace {
std::atomic<int> g_systemOverride{-1};
std::atomic<uint64_t> g_consoleOverride{0x100000000ULL};
std::atomic<uint64_t> g_processSessionOverride{0x100000000ULL};
std::atomic<int64_t> g_sessionUserOverride{-1};
}  // namespace

namespace testing {
void OverrideSystemUser(int mode) { g_systemOverride = mode; }
void OverrideConsoleSession(uint64_t session) { g_consoleOverride = session; }
void OverrideProcessSession(uint64_t session) { g_processSessionOverride = session; }
int SystemUserOverride() { return g_systemOverride; }
void OverrideSessionUser(int64_t uid) { g_sessionUserOverride = uid < 0 ? -1 : uid; }
int64_t SessionUserOverride() { return g_sessionUserOverride; }
}  // namespace testing

uint32_t ConsoleSessionId() {
  // Loaded once, so the range test and the returned value agree even if another thread changes the
  // override.
  uint64_t o = g_consoleOverride;
  if (o <= 0xFFFFFFFFULL) return static_cast<uint32_t>(o);
  return os::ConsoleSessionId();
}

bool ProcessSessionId(uint32_t* session) {
  // Tested first, so with mode 1 and a session override of 5 the answer is still 0.
  if (g_systemOverride == 1) return *session = 0, true;
  uint64_t o = g_processSessionOverride;
  if (o <= 0xFFFFFFFFULL) return *session = static_cast<uint32_t>(o), true;
  return os::ProcessSessionId(session);
}

bool JoinsConsoleSession(bool ownKnown, uint32_t own, uint32_t console) {
  // Without the kNoSession test, an own id of 0xFFFFFFFF would match an absent console.
  return ownKnown && console != kNoSession && own == console;
}

bool InConsoleSession() {
  uint32_t own = 0;
  // On failure the 0 in own is no real session; known keeps it from matching console session 0.
  bool known = ProcessSessionId(&own);
  return JoinsConsoleSession(known, own, ConsoleSessionId());
}

bool IsSystemUser() {
  int o = g_systemOverride;
  // Mode 0 answers false here without asking the system.
  if (o >= 0) return o == 1;
  return os::IsSystemUser();
}

}  // namespace zl::platform
