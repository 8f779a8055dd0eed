#include "bus/bus_state.h"

#include <chrono>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "bus/bus_log.h"
#include "bus/message_format.h"
#include "platform/named_mutex.h"

namespace zl::bus {

BusState& State() {
  static BusState* state = new BusState();
  return *state;
}

std::u16string MutexName() {
  const zl_wchar* n = State().mutexName.load();
  return (n ? FromWide(n) : std::u16string(u"DEFAULT_ASO_MUTEX")) + NameSuffix();
}

std::u16string DataName() {
  const zl_wchar* n = State().dataName.load();
  return (n ? FromWide(n) : std::u16string(u"DEFAULT_ASO_SHARED_DATA")) + NameSuffix();
}

namespace {
std::atomic<int64_t (*)()> g_clock{nullptr};
}  // namespace

namespace testing {
void OverrideClock(int64_t (*clock)()) { g_clock = clock; }
}  // namespace testing

int64_t NowSeconds() {
  if (int64_t (*clock)() = g_clock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// One open mutex object per name for the life of the process: opening the OS object for every
// call would cost a system call or two per export for nothing.
struct LockCache {
  std::mutex lock;
  std::map<std::u16string, std::unique_ptr<platform::NamedMutex>> entries;
  int inUse = 0;  // Mutex objects alive now
};

LockCache& Cache() {
  static LockCache* c = new LockCache();
  return *c;
}

// The mutex object for |name|, counted as in use until Done().
platform::NamedMutex* OpenCached(const std::u16string& name, int32_t* error) {
  LockCache& c = Cache();
  std::lock_guard<std::mutex> g(c.lock);
  auto it = c.entries.find(name);
  if (it == c.entries.end()) {
    // A failed open is not remembered: the next call tries again, so the bus works again as
    // soon as whatever kept the lock from being opened has gone.
    auto m = platform::OpenNamedMutex(name, error);
    if (!m) return nullptr;
    it = c.entries.emplace(name, std::move(m)).first;
  }
  ++c.inUse;
  return it->second.get();
}

void Done() {
  LockCache& c = Cache();
  std::lock_guard<std::mutex> g(c.lock);
  --c.inUse;
}

// At unload the process lets go of its lock objects when nothing of the bus runs any more; on
// Linux the last user's letting go removes the object, as Windows does with its last handle.
// While the bus is in use they stay: a lock object must not go while somebody may still use it.
struct UnloadReleaser {
  ~UnloadReleaser() {
    if (State().busInitialized || RunningBusThreads() != 0) return;
    LockCache& c = Cache();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.inUse == 0) c.entries.clear();
  }
} g_unloadReleaser;

std::string Num(int32_t v) { return std::to_string(v); }

}  // namespace

Mutex::Mutex() {
  int32_t error = 0;
  platform::NamedMutex* m = OpenCached(MutexName(), &error);
  if (!m) {
    Trace(Ascii(("Mutex:CreateMutex failed error=67 lasterror=" + Num(error)).c_str()));
    return;
  }
  mutex_ = m;
  platform::MutexWait r = m->Lock(kMutexWaitMs);
  if (r == platform::MutexWait::kAcquired || r == platform::MutexWait::kAbandoned) {
    held_ = true;
    if (r == platform::MutexWait::kAbandoned)
      Trace(u"Mutex:WaitForSingleObject failed error=68 rc=128 lasterror=0");  // abandoned, owned all the same
    return;
  }
  int rc = r == platform::MutexWait::kTimeout ? 258 : -1;
  Trace(Ascii(("Mutex:WaitForSingleObject failed error=68 rc=" + Num(rc) + " lasterror=" + Num(m->LastError())).c_str()));
}

Mutex::~Mutex() { Release(); }

void Mutex::Release() {
  if (!mutex_) return;
  auto* m = static_cast<platform::NamedMutex*>(mutex_);
  if (held_ && !m->Unlock()) Trace(Ascii(("Mutex:ReleaseMutex failed lasterror=" + Num(m->LastError())).c_str()));
  mutex_ = nullptr;
  held_ = false;
  Done();
}

// ---- threads ------------------------------------------------------------------------------

namespace {

struct BusThread {
  std::thread thread;
  std::atomic<bool> done{false};
};

struct ThreadRegistry {
  std::mutex lock;  // busThreads is process-local; this lock, not the cross-process one, guards it
  std::list<std::unique_ptr<BusThread>> threads;
  platform::StopSignal stop;
  // Set by every thread as it ends, so a stop can wait for them without joining blindly.
  platform::StopSignal finished;
  std::vector<std::function<void(bool)>> listeners;  // under |lock|; only ever added to
  std::atomic<uint64_t> generation{0};
};

ThreadRegistry& Registry() {
  static ThreadRegistry* r = new ThreadRegistry();
  return *r;
}

void Reap(std::list<std::unique_ptr<BusThread>>& list) {
  for (auto& t : list) {
    if (!t->thread.joinable()) continue;
    if (t->thread.get_id() == std::this_thread::get_id()) {
      // A host callback on a bus thread asked to stop the bus: it cannot wait for itself. The
      // thread still writes |done| when it ends, so its small record is left alive.
      t->thread.detach();
      t.release();
      continue;
    }
    t->thread.join();
  }
  list.clear();
}

// Takes the threads that have ended out of the registry (their join is then immediate). An
// ending thread passes itself as |ending|: when no other has ended, it is marked ended under
// the same lock (and stays in the registry).
std::list<std::unique_ptr<BusThread>> TakeFinished(ThreadRegistry& r, BusThread* ending = nullptr) {
  std::list<std::unique_ptr<BusThread>> finished;
  std::lock_guard<std::mutex> g(r.lock);
  for (auto it = r.threads.begin(); it != r.threads.end();) {
    if ((*it)->done && it->get() != ending) finished.splice(finished.end(), r.threads, it++);
    else ++it;
  }
  if (ending && finished.empty()) ending->done = true;
  return finished;
}

}  // namespace

const platform::StopSignal& BusStop() { return Registry().stop; }

void RegisterStopListener(std::function<void(bool)> listener) {
  ThreadRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.listeners.push_back(std::move(listener));
}

uint64_t StopGeneration() { return Registry().generation.load(); }

namespace {
void TellListeners(ThreadRegistry& r, bool stopping) {
  std::vector<std::function<void(bool)>> listeners;
  {
    std::lock_guard<std::mutex> g(r.lock);
    listeners = r.listeners;
  }
  for (auto& l : listeners) l(stopping);
}
}  // namespace

bool StartBusThread(std::function<void()> body) {
  ThreadRegistry& r = Registry();
  // Every start reaps the threads that have ended, so a participant that only receives (each
  // connection starts a thread) keeps a bounded number of them, not one stack per message.
  std::list<std::unique_ptr<BusThread>> finished = TakeFinished(r);
  Reap(finished);
  auto t = std::make_unique<BusThread>();
  BusThread* raw = t.get();
  platform::StopSignal* ended = &r.finished;
  std::lock_guard<std::mutex> g(r.lock);
  try {
    t->thread = std::thread([raw, ended, &r, body = std::move(body)]() {
      try {
        body();
      } catch (...) {
      }
      // The thread that ends joins the ones that ended before it, and marks itself ended only
      // under the lock that shows none is left, so of threads that end together (a pool's idle
      // ones) only the last waits for the next start or stop to join it, never a stack each.
      for (;;) {
        std::list<std::unique_ptr<BusThread>> finished = TakeFinished(r, raw);
        if (finished.empty()) break;
        Reap(finished);
      }
      ended->Set();
    });
  } catch (...) {
    return false;
  }
  r.threads.push_back(std::move(t));
  return true;
}

void CleanupThreads(bool all) {
  ThreadRegistry& r = Registry();
  std::list<std::unique_ptr<BusThread>> finished = TakeFinished(r);
  Reap(finished);
  if (!all) return;
  r.generation++;
  r.stop.Set();
  TellListeners(r, true);
  for (;;) {
    std::list<std::unique_ptr<BusThread>> running;
    {
      std::lock_guard<std::mutex> g(r.lock);
      running.swap(r.threads);
    }
    if (running.empty()) break;
    // Wait until each has ended, handling messages sent to this thread meanwhile: a callback
    // that hands its work synchronously to this thread (a window's SendMessage) can finish.
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
      r.finished.Reset();
      bool allDone = true;
      for (auto& t : running) allDone = allDone && (t->done || t->thread.get_id() == self);
      if (allDone) break;
      platform::WaitServicingMessages(r.finished, 1000);
    }
    Reap(running);
  }
  r.stop.Reset();
  TellListeners(r, false);
}

size_t RunningBusThreads() {
  ThreadRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  size_t n = 0;
  for (auto& t : r.threads) n += t->done ? 0 : 1;
  return n;
}

}  // namespace zl::bus
