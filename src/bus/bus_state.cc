#include "bus/bus_state.h"

#include <chrono>
#include <list>
#include <new>
#include <memory>
#include <thread>
#include <vector>

#include "bus/bus_log.h"
#include "bus/message_format.h"
#include "platform/fork_generation.h"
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
  ForgetParentsBus();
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
  // Pointers: a child made by fork() gets its own (the parent's eventfds are shared with it).
  std::unique_ptr<platform::StopSignal> stop{new platform::StopSignal()};
  // Set by every thread as it ends, so a stop can wait for them without joining blindly.
  std::unique_ptr<platform::StopSignal> finished{new platform::StopSignal()};
  std::vector<std::function<void(StopEvent)>> listeners;  // under |lock|; only ever added to
  std::atomic<uint64_t> generation{0};
  // One stop at a time: a second that reset the signal while the first still waited would leave
  // a waiter that has not yet woken asleep for ever.
  std::mutex stopping;
  // Stays set: what the waits of a thread whose generation has been stopped watch instead.
  platform::StopSignal stopped;
  std::atomic<uint64_t> forkSeen{platform::ForkGeneration()};
};

ThreadRegistry& Registry() {
  static ThreadRegistry* r = [] {
    auto* made = new ThreadRegistry();
    made->stopped.Set();
    return made;
  }();
  return *r;
}

// The stop generation a bus thread belongs to, plus one (0: not a bus thread).
thread_local uint64_t t_generation = 0;

// Joins the threads of |list|. A host callback on a bus thread that asked to stop the bus cannot
// wait for itself: that thread is let go and stays in |keep| (it counts as running until it
// ends; it still writes |done| then, and a later start or stop takes its record away).
void Reap(std::list<std::unique_ptr<BusThread>>& list, std::list<std::unique_ptr<BusThread>>* keep = nullptr) {
  for (auto it = list.begin(); it != list.end();) {
    BusThread& t = **it;
    if (t.thread.joinable() && t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();
      if (keep) {
        keep->splice(keep->end(), list, it++);
        continue;
      }
      it->release();  // nowhere to keep it: its small record stays alive for its end
    } else if (t.thread.joinable()) {
      t.thread.join();
    }
    ++it;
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

void TellListeners(ThreadRegistry& r, StopEvent event) {
  std::vector<std::function<void(StopEvent)>> listeners;
  {
    std::lock_guard<std::mutex> g(r.lock);
    listeners = r.listeners;
  }
  for (auto& l : listeners) l(event);
}

}  // namespace

void ForgetParentsBus() {
  ThreadRegistry& r = Registry();
  const uint64_t now = platform::ForkGeneration();
  if (r.forkSeen.load() == now) return;
  r.forkSeen = now;
  // A child made by fork() has this thread only: none of the parent's bus threads, none of its
  // endpoint (whose objects must not be closed here: the parent's socket would go with them).
  // The child starts unjoined. Locks a parent's thread held at the fork are made anew.
  new (&r.lock) std::mutex();
  new (&r.stopping) std::mutex();
  for (auto& t : r.threads) {
    new (&t->thread) std::thread();  // the thread does not exist here; its record is let go
    t.release();
  }
  r.threads.clear();
  (void)r.stop.release();
  (void)r.finished.release();
  r.stop.reset(new platform::StopSignal());
  r.finished.reset(new platform::StopSignal());
  r.generation++;
  BusState& st = State();
  new (&st.fieldsLock) std::mutex();
  new (&st.guardLock) std::mutex();
  st.ownName.clear();
  st.busInitialized = false;
  st.partnerMode = false;
  st.clientCallback = nullptr;
  // The parent's views stay mapped, unused: closing them here would count as the parent's close.
  new (&st.tableMapping) platform::SharedMapping();
  st.table = nullptr;
  new (&st.sessionMappings) std::map<int, platform::SharedMapping>();
  TellListeners(r, StopEvent::kForked);
}

const platform::StopSignal& BusStop() {
  ThreadRegistry& r = Registry();
  // A thread that outlived the stop of its generation (it ran the stopping callback) sees a stop
  // in every wait, also after the bus's own signal was reset for the next generation.
  if (t_generation != 0 && t_generation != r.generation.load() + 1) return r.stopped;
  return *r.stop;
}

void RegisterStopListener(std::function<void(StopEvent)> listener) {
  ThreadRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.listeners.push_back(std::move(listener));
}

uint64_t StopGeneration() { return Registry().generation.load(); }

bool StartBusThread(std::function<void()> body) {
  ForgetParentsBus();
  ThreadRegistry& r = Registry();
  // Every start reaps the threads that have ended, so a participant that only receives (each
  // connection starts a thread) keeps a bounded number of them, not one stack per message.
  std::list<std::unique_ptr<BusThread>> finished = TakeFinished(r);
  Reap(finished);
  auto t = std::make_unique<BusThread>();
  BusThread* raw = t.get();
  platform::StopSignal* ended = r.finished.get();
  std::lock_guard<std::mutex> g(r.lock);
  const uint64_t generation = r.generation.load() + 1;
  try {
    t->thread = std::thread([raw, ended, generation, &r, body = std::move(body)]() {
      t_generation = generation;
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
  ForgetParentsBus();
  ThreadRegistry& r = Registry();
  std::list<std::unique_ptr<BusThread>> finished = TakeFinished(r);
  Reap(finished);
  if (!all) return;
  std::unique_lock<std::mutex> serial(r.stopping, std::defer_lock);
  if (t_generation != 0) {
    // A callback on a bus thread: a stop already under way waits for this very thread, so
    // waiting for that stop in turn would never end; the stop under way stops the bus.
    if (!serial.try_lock()) return;
  } else {
    serial.lock();
  }
  // What was handed to the bus before (messages queued for a busy recipient) goes out first:
  // sending needs the bus's waits, which the stop signal ends.
  TellListeners(r, StopEvent::kClosing);
  r.generation++;
  r.stop->Set();
  TellListeners(r, StopEvent::kStopping);
  const std::thread::id self = std::this_thread::get_id();
  std::list<std::unique_ptr<BusThread>> kept;  // this thread, when a callback on it stops the bus
  for (;;) {
    std::list<std::unique_ptr<BusThread>> running;
    {
      std::lock_guard<std::mutex> g(r.lock);
      running.swap(r.threads);
    }
    if (running.empty()) break;
    // Wait until each has ended, handling messages sent to this thread meanwhile: a callback
    // that hands its work synchronously to this thread (a window's SendMessage) can finish.
    for (;;) {
      r.finished->Reset();
      bool allDone = true;
      for (auto& t : running) allDone = allDone && (t->done || t->thread.get_id() == self);
      if (allDone) break;
      platform::WaitServicingMessages(*r.finished, 1000);
    }
    Reap(running, &kept);
  }
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.threads.splice(r.threads.end(), kept);
  }
  r.stop->Reset();
  TellListeners(r, StopEvent::kStopped);
}

size_t RunningBusThreads() {
  ForgetParentsBus();
  ThreadRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.lock);
  size_t n = 0;
  for (auto& t : r.threads) n += t->done ? 0 : 1;
  return n;
}

}  // namespace zl::bus
