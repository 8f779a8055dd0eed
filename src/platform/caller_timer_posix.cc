#include "platform/caller_timer.h"

#include <mutex>
#include <thread>
#include <vector>

#include "platform/bus_endpoint.h"

namespace zl::platform {

namespace {
struct Timers {
  std::mutex lock;
  std::vector<std::thread> threads;
  StopSignal stop;
};
// Never destroyed: a pending timer thread may still run while the process exits.
Timers& All() {
  static Timers* t = new Timers();
  return *t;
}
}  // namespace

bool StartCallerTimer(uint32_t ms, TimerProc proc) {
  Timers& t = All();
  std::lock_guard<std::mutex> g(t.lock);
  try {
    t.threads.emplace_back([ms, proc, &t]() {
      if (!t.stop.Sleep(ms)) proc();
    });
  } catch (...) {
    return false;
  }
  return true;
}

void CancelCallerTimers() {
  Timers& t = All();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(t.lock);
    threads.swap(t.threads);
  }
  t.stop.Set();
  for (auto& th : threads)
    if (th.joinable()) th.get_id() == std::this_thread::get_id() ? th.detach() : th.join();
  t.stop.Reset();
}

}  // namespace zl::platform
