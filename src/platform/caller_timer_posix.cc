#include "platform/caller_timer.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/bus_endpoint.h"

namespace zl::platform {

namespace {
enum Phase { kWaiting, kRunning, kDone, kCancelled };

struct Timer {
  std::thread thread;
  StopSignal stop;  // its own, so cancelling one never swallows a timer started meanwhile
  std::atomic<int> phase{kWaiting};
};
struct Timers {
  std::mutex lock;
  std::list<std::unique_ptr<Timer>> pending;
};
// Never destroyed: a pending timer thread may still run while the process exits.
Timers& All() {
  static Timers* t = new Timers();
  return *t;
}

void Join(std::list<std::unique_ptr<Timer>>& list) {
  for (auto& t : list) {
    if (!t->thread.joinable()) continue;
    if (t->thread.get_id() == std::this_thread::get_id()) {
      t->thread.detach();  // cancelled from its own procedure: it ends by itself
      t.release();
    } else {
      t->thread.join();
    }
  }
  list.clear();
}
}  // namespace

bool StartCallerTimer(uint32_t ms, TimerProc proc) {
  Timers& t = All();
  std::list<std::unique_ptr<Timer>> ended;
  std::lock_guard<std::mutex> g(t.lock);
  // Timers that have fired are joined here, so their threads never pile up.
  for (auto it = t.pending.begin(); it != t.pending.end();) {
    if ((*it)->phase == kDone || (*it)->phase == kCancelled) ended.splice(ended.end(), t.pending, it++);
    else ++it;
  }
  Join(ended);
  try {
    auto timer = std::make_unique<Timer>();
    Timer* raw = timer.get();
    raw->thread = std::thread([ms, proc, raw]() {
      raw->stop.Sleep(ms);
      int waiting = kWaiting;
      if (!raw->phase.compare_exchange_strong(waiting, kRunning)) return;  // cancelled
      proc();
      raw->phase = kDone;
    });
    t.pending.push_back(std::move(timer));
  } catch (...) {
    return false;
  }
  return true;
}

// A timer whose procedure is running is not waited for (the procedure calls the host, which
// may be waiting for the caller): it is joined by the next start or cancel.
void CancelCallerTimers() {
  Timers& t = All();
  std::list<std::unique_ptr<Timer>> ended;
  {
    std::lock_guard<std::mutex> g(t.lock);
    for (auto it = t.pending.begin(); it != t.pending.end();) {
      int waiting = kWaiting;
      (*it)->phase.compare_exchange_strong(waiting, kCancelled);
      if ((*it)->phase == kRunning) {
        ++it;
        continue;
      }
      (*it)->stop.Set();
      ended.splice(ended.end(), t.pending, it++);
    }
  }
  Join(ended);
}

}  // namespace zl::platform
