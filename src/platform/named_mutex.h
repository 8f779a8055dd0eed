// A mutex named across processes, the one lock the sign-on bus shares between participants.
//
// Windows: a named kernel mutex, re-entrant for the owning thread; a mutex abandoned by a thread
// that ended counts as acquired. The service and the console session's clients share one
// "Global\" mutex; other participants use one in their session's namespace (named_mutex_win.cc).
// Linux: a robust, process-shared, recursive pthread mutex inside a small POSIX shared-memory
// object private to the user ("/zl-<uid>-M-<name>", created exclusively, mode 0600, owner
// checked). Robustness gives the abandoned case: the next locker gets EOWNERDEAD, marks the
// mutex consistent and owns it. Names without a namespace are per user on Linux as they are per
// logon session on Windows. The object lives as long as somebody has it open, like a Windows
// mutex: each user keeps a shared flock on it, the last one to close removes it, and one left
// by users that were killed (or half made by a creator that was) is replaced by the next opener.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zl::platform {

enum class MutexWait { kAcquired, kAbandoned, kTimeout, kFailed };

class NamedMutex {
 public:
  virtual ~NamedMutex() = default;
  // Waits up to |timeoutMs| for the lock. kAcquired and kAbandoned mean the caller owns it.
  virtual MutexWait Lock(uint32_t timeoutMs) = 0;
  // Releases one level of ownership; false when the caller did not own it.
  virtual bool Unlock() = 0;
  // The OS error of the last failed call (for traces).
  virtual int32_t LastError() const = 0;
};

// Creates or opens the mutex called |name|; null (and *error set) when that fails. Destroying
// the object closes it (on Linux the last user's close removes it).
std::unique_ptr<NamedMutex> OpenNamedMutex(const std::u16string& name, int32_t* error);

// The service's side of the lock it shares with the console session's clients (Windows: the
// "Global\" lock grants SYSTEM and the console session's user; a call hands it to whoever that
// user is now). True where there is nothing to do (Linux, or not the service).
bool GrantNamedMutex(const std::u16string& name);

}  // namespace zl::platform
