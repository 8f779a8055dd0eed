// A one-shot timer that reports on the thread that started it.
// Windows: SetTimer without a window; the procedure runs when that thread dispatches messages.
// Linux has no per-thread message queue: the procedure runs on a short-lived thread of its own
// after the delay unless the timer was cancelled first (process exit cancels it too).
#pragma once

#include <cstdint>

namespace zl::platform {

using TimerProc = void (*)();

// Starts the timer; false when it could not be started.
bool StartCallerTimer(uint32_t ms, TimerProc proc);
// Stops the pending timers (Linux: wakes and joins their threads; Windows: kills those of the
// calling thread and makes the others tick without effect). Safe when none runs.
void CancelCallerTimers();

}  // namespace zl::platform
