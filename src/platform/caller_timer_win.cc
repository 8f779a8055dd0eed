#include "platform/caller_timer.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace zl::platform {

namespace {
std::atomic<TimerProc> g_proc{nullptr};

// Timers still set, with the thread that set them: a thread timer can only be killed by its
// own thread, so each is killed when that thread next comes by (or fires once and kills itself).
struct Pending {
  DWORD thread;
  UINT_PTR id;
};
std::mutex g_lock;
std::vector<Pending> g_pending;

void Forget(UINT_PTR id) {
  std::lock_guard<std::mutex> g(g_lock);
  for (auto it = g_pending.begin(); it != g_pending.end(); ++it)
    if (it->id == id && it->thread == GetCurrentThreadId()) {
      g_pending.erase(it);
      return;
    }
}

// Kills the calling thread's timers.
void KillOwn() {
  std::lock_guard<std::mutex> g(g_lock);
  for (auto it = g_pending.begin(); it != g_pending.end();) {
    if (it->thread == GetCurrentThreadId()) {
      KillTimer(nullptr, it->id);
      it = g_pending.erase(it);
    } else {
      ++it;
    }
  }
}

VOID CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  Forget(id);
  if (TimerProc p = g_proc.exchange(nullptr)) p();
}
}  // namespace

bool StartCallerTimer(uint32_t ms, TimerProc proc) {
  KillOwn();  // one pending report per thread is enough
  g_proc = proc;
  UINT_PTR id = SetTimer(nullptr, 0, ms, &OnTimer);
  if (!id) return false;
  std::lock_guard<std::mutex> g(g_lock);
  g_pending.push_back({GetCurrentThreadId(), id});
  return true;
}

// Another thread's timer cannot be killed from here: dropping the procedure makes its tick do
// nothing, and the timer goes when its thread fires it, sets a new one or cancels.
void CancelCallerTimers() {
  g_proc = nullptr;
  KillOwn();
}

}  // namespace zl::platform
