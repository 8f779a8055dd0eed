// The process-wide state of the bus, its cross-process lock and its threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "bus/shared_table.h"
#include "platform/bus_endpoint.h"
#include "platform/shared_memory.h"
#include "zlxpcom.h"

namespace zl::bus {

using platform::kServiceName;
constexpr uint32_t kMutexWaitMs = 3000;
constexpr int32_t kLockTimeout = ASO_ERROR_LOCK_TIMEOUT;

struct BusState {
  // Names of the shared objects; the caller's strings, not copied.
  std::atomic<const zl_wchar*> mutexName{nullptr};
  std::atomic<const zl_wchar*> dataName{nullptr};

  // Guarded by the bus Mutex; the fields that receive threads read are also written under
  // |fieldsLock| so a receive thread sees them whole.
  std::u16string ownName;
  bool busInitialized = false;
  bool partnerMode = false;
  ASOClientCallback clientCallback = nullptr;
  std::mutex fieldsLock;

  std::atomic<ASONotifyCallbackFn> notifyCallback{nullptr};
  std::atomic<ASOProcessMsgCallback> processMsgCallback{nullptr};
  std::atomic<ASOStartupCallback> initDoneCallback{nullptr};
  std::atomic<bool> initDoneReported{false};

  // The echo guards: written by Callback on receive threads, read by ASONotify.
  std::mutex guardLock;
  std::u16string lastAction;
  int64_t lastActionTime = 0;

  // Tables (under the Mutex).
  platform::SharedMapping tableMapping;
  ASOSharedData* table = nullptr;
  std::map<int, platform::SharedMapping> sessionMappings;
};

// The one state of this process (made on first use, never destroyed: bus threads may still run
// while the process exits).
BusState& State();

std::u16string MutexName();
std::u16string DataName();

// Holds the bus's named mutex for the life of the object.
class Mutex {
 public:
  Mutex();
  virtual ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  // False when the wait ran out (a holder that hangs): the caller must not touch shared state.
  bool held() const { return held_; }
  // Lets the lock go before the object ends (the end then does nothing).
  void Release();

 private:
  void* mutex_ = nullptr;
  bool held_ = false;
};

// The bus threads of the process.
bool StartBusThread(std::function<void()> body);
// Joins finished threads; with |all| also stops and joins every other one.
void CleanupThreads(bool all);
size_t RunningBusThreads();
// Wakes every blocking wait of the bus threads while CleanupThreads(true) runs; for a bus thread
// whose generation has been stopped (it outlived the stop), always set.
const platform::StopSignal& BusStop();
// What a stop listener is told: a stop is about to begin (the bus still runs: work taken before
// is finished, within its own limits, and nothing new is taken), a stop begins, it has ended, or
// this process is a child made by fork() (none of the parent's threads exist here: counts and
// queues start empty).
enum class StopEvent { kClosing, kStopping, kStopped, kForked };
// |listener| is told of every StopEvent; for waits BusStop cannot wake.
void RegisterStopListener(std::function<void(StopEvent)> listener);
// Counts the stops begun so far.
uint64_t StopGeneration();
// In a child made by fork(), forgets the parent's bus once (the child starts unjoined); does
// nothing elsewhere. The bus's entry points call it.
void ForgetParentsBus();

// Seconds since 1970: the clock of the echo guards.
int64_t NowSeconds();

// The suffix of the lock's and the table's names (see platform::BusNameSuffix).
inline const std::u16string& NameSuffix() { return platform::BusNameSuffix(); }

// Test-only stand-ins, set from unit-test programs that link the bus's objects directly; the
// shipped library never calls these and does not export them.
namespace testing {
// NowSeconds() answers |clock|() instead of the system clock (null restores it).
void OverrideClock(int64_t (*clock)());
}  // namespace testing

}  // namespace zl::bus
