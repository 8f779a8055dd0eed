#include "platform/caller_timer.h"

#include <windows.h>

#include <atomic>

namespace zl::platform {

namespace {
std::atomic<TimerProc> g_proc{nullptr};

VOID CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (TimerProc p = g_proc.exchange(nullptr)) p();
}
}  // namespace

bool StartCallerTimer(uint32_t ms, TimerProc proc) {
  g_proc = proc;
  return SetTimer(nullptr, 0, ms, &OnTimer) != 0;
}

// A thread timer can only be killed by its own thread; dropping the procedure makes a late
// tick do nothing.
void CancelCallerTimers() { g_proc = nullptr; }

}  // namespace zl::platform
