/*
 * Plays the component host: NS_GetServiceManager hands out a service manager, which finds the
 * observer service and the proxy manager by contract ID. The proxy manager wraps the observer
 * service so that calls from other threads become events in the main thread's queue. Such a caller
 * blocks until the main thread runs its event in xpcomhost_RunMainThreadEvents, so the main thread
 * has to be named first and must keep running events while calls are pending. The services are
 * static objects that releasing does not destroy, while a proxy deletes itself at its last
 * release.
 */
#include "xpcom_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host_services.h"

using namespace zl::host;

namespace {

// ---- the main thread's event queue -------------------------------------------------------
std::mutex queueLock;
std::condition_variable queueSignal;
std::deque<std::function<void()>> mainThreadEvents;
// Matches no running thread until xpcomhost_BecomeMainThread sets it. It is read without a lock,
// so it must be set before other threads start making calls.
std::thread::id mainThreadId;

void PostToMainThread(std::function<void()> event) {
  std::lock_guard<std::mutex> hold(queueLock);
  mainThreadEvents.push_back(std::move(event));
  queueSignal.notify_all();
}

// Runs |call| on the main thread and waits until it has finished there.
nsresult RunOnMainThreadSync(const std::function<nsresult()>& call) {
  // The main thread must run the call directly: if it queued the event and waited, nobody would be
  // left to run it.
  if (std::this_thread::get_id() == mainThreadId) return call();
  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool done = false;
  nsresult rv = NS_ERROR_FAILURE;
  // The event refers to this frame's locals, which works because the wait below keeps the frame
  // alive until done is set.
  PostToMainThread([&] {
    nsresult r = call();
    std::lock_guard<std::mutex> hold(doneLock);
    rv = r;
    done = true;
    // Signalled while doneLock is held, so the waiter cannot return and destroy doneSignal before
    // this call is over.
    doneSignal.notify_all();
  });
  std::unique_lock<std::mutex> hold(doneLock);
  // The predicate covers an event that finished before the wait began, as well as spurious
  // wakeups.
  doneSignal.wait(hold, [&] { return done; });
  return rv;
}

// ---- a reference-counted base for the host's objects -------------------------------------
template <class Interface>
class HostObject : public Interface {
 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    if (!result) return NS_ERROR_NO_INTERFACE;
    if (iid.Equals(ownIID_) || iid.Equals(kSupportsIID)) {
      this->AddRef();
      *result = static_cast<Interface*>(this);
      return NS_OK;
    }
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
  }
  // Services live for the whole process: counting is kept only to honour the contract.
  uint32_t AddRef() override { return ++count_; }
  // Reaching zero destroys nothing here, unlike in ObserverServiceProxy.
  uint32_t Release() override { return --count_; }

 protected:
  explicit HostObject(const nsIID& iid) : ownIID_(iid) {}

 private:
  nsIID ownIID_;
  std::atomic<uint32_t> count_{1};
};

class ObserverService final : public HostObject<nsIObserverService> {
 public:
  ObserverService() : HostObject(kObserverServiceIID) {}
  // The last argument is ignored, and the list always takes a reference. Adding the same pair
  // twice makes two entries, so that observer is notified twice.
  nsresult AddObserver(nsIObserver* observer, const char* topic, PRBool) override {
    if (!observer || !topic) return NS_ERROR_FAILURE;
    std::lock_guard<std::mutex> hold(lock_);
    observer->AddRef();
    observers_.emplace_back(topic, observer);
    return NS_OK;
  }
  nsresult RemoveObserver(nsIObserver* observer, const char* topic) override {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      // Removes one matching entry per call and drops the reference AddObserver took; a pair added
      // twice needs two removals.
      if (it->second == observer && topic && it->first == topic) {
        it->second->Release();
        observers_.erase(it);
        return NS_OK;
      }
    }
    return NS_ERROR_FAILURE;
  }
  nsresult NotifyObservers(nsISupports* subject, const char* topic, const PRUnichar* data) override {
    if (!topic) return NS_ERROR_FAILURE;
    // Targets are collected under the lock but called after it is released, so an observer can add
    // or remove entries from inside Observe without deadlocking on lock_. One added during a round
    // is first notified in the next.
    std::vector<nsIObserver*> targets;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto& entry : observers_)
        if (entry.first == topic) targets.push_back(entry.second);
    }
    for (nsIObserver* o : targets) o->Observe(subject, topic, data);
    return NS_OK;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, nsIObserver*>> observers_;
};

// What GetProxyForObject hands out for the observer service: every call crosses to the main
// thread and returns when it has run there.
class ObserverServiceProxy final : public nsIObserverService {
 public:
  explicit ObserverServiceProxy(nsIObserverService* real) : real_(real) { real_->AddRef(); }
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    if (!result) return NS_ERROR_NO_INTERFACE;
    if (iid.Equals(kObserverServiceIID) || iid.Equals(kSupportsIID)) {
      AddRef();
      *result = this;
      return NS_OK;
    }
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
  }
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    // The count is kept in a local because count_ no longer exists after delete this.
    uint32_t n = --count_;
    if (n == 0) {
      real_->Release();
      delete this;
    }
    return n;
  }
  nsresult AddObserver(nsIObserver* o, const char* topic, PRBool weak) override {
    // The caller stays blocked until the call has run, so the pointers it passed need no copying
    // for the trip to the main thread.
    return RunOnMainThreadSync([&] { return real_->AddObserver(o, topic, weak); });
  }
  nsresult RemoveObserver(nsIObserver* o, const char* topic) override {
    return RunOnMainThreadSync([&] { return real_->RemoveObserver(o, topic); });
  }
  nsresult NotifyObservers(nsISupports* subject, const char* topic, const PRUnichar* data) override {
    return RunOnMainThreadSync([&] { return real_->NotifyObservers(subject, topic, data); });
  }

 private:
  // Private, so that a proxy can end only through Release.
  ~ObserverServiceProxy() = default;
  nsIObserverService* real_;
  std::atomic<uint32_t> count_{1};
};

class ProxyObjectManager final : public HostObject<nsIProxyObjectManager> {
 public:
  ProxyObjectManager() : HostObject(kProxyObjectManagerIID) {}
  nsresult GetProxyForObject(void* target, const nsIID& iid, nsISupports* object, int32_t proxyType,
                             void** result) override {
    if (!result) return NS_ERROR_FAILURE;
    *result = nullptr;
    // This host proxies one thing: the observer service, synchronously, to its main thread.
    if (reinterpret_cast<intptr_t>(target) != kProxyToMainThread || proxyType != kProxySyncAlways ||
        !iid.Equals(kObserverServiceIID) || !object) {
      return NS_ERROR_FAILURE;
    }
    void* real = nullptr;
    if (object->QueryInterface(kObserverServiceIID, &real) != NS_OK) return NS_ERROR_NO_INTERFACE;
    auto* service = static_cast<nsIObserverService*>(real);
    *result = new ObserverServiceProxy(service);
    // Drops the reference QueryInterface added, since the proxy took its own in its constructor.
    // Starting from 1, the service's count goes to 2, then 3, and back to 2.
    service->Release();
    return NS_OK;
  }
};

ObserverService theObserverService;
ProxyObjectManager theProxyManager;

class ServiceManager final : public HostObject<nsIServiceManager> {
 public:
  ServiceManager() : HostObject(nsIID{0x5e1c4a27, 0x1d8e, 0x4f35, {0x9a, 0x07, 0x61, 0x3c, 0x2d, 0x44, 0x10, 0x8b}}) {}
  // Lookup by class ID always fails; services are found by contract ID only.
  nsresult GetService(const nsCID&, const nsIID&, void** result) override {
    if (result) *result = nullptr;
    return NS_ERROR_FAILURE;
  }
  nsresult GetServiceByContractID(const char* contractId, const nsIID& iid, void** result) override {
    if (!result) return NS_ERROR_FAILURE;
    *result = nullptr;
    if (!contractId) return NS_ERROR_FAILURE;
    if (std::strcmp(contractId, ObserverServiceContractId()) == 0)
      return theObserverService.QueryInterface(iid, result);
    if (std::strcmp(contractId, ProxyObjectManagerContractId()) == 0)
      return theProxyManager.QueryInterface(iid, result);
    return NS_ERROR_FAILURE;
  }
};

ServiceManager theServiceManager;

}  // namespace

extern "C" {

XPCOM_HOST_API void xpcomhost_BecomeMainThread() { mainThreadId = std::this_thread::get_id(); }

XPCOM_HOST_API int xpcomhost_RunMainThreadEvents(int milliseconds, int stopAfter) {
  // One deadline covers the whole call, not each event. It limits waiting, and does not interrupt
  // an event already running.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  int ran = 0;
  while (stopAfter == 0 || ran < stopAfter) {
    std::function<void()> event;
    {
      std::unique_lock<std::mutex> hold(queueLock);
      // The predicate is tested before the time, so events already queued run even with 0
      // milliseconds. With three queued and stopAfter 2, two run, 2 is returned and the third
      // stays for the next call.
      if (!queueSignal.wait_until(hold, deadline, [] { return !mainThreadEvents.empty(); })) break;
      event = std::move(mainThreadEvents.front());
      mainThreadEvents.pop_front();
    }
    // Runs outside queueLock, so an event may itself post further events.
    event();
    ++ran;
  }
  return ran;
}

XPCOM_HOST_API uint32_t NS_GetServiceManager(void** result) {
  if (!result) return NS_ERROR_FAILURE;
  // Gives the caller a reference of its own. The pointer stored is of type nsIServiceManager, so
  // the caller must read the void pointer back as that type.
  theServiceManager.AddRef();
  *result = static_cast<nsIServiceManager*>(&theServiceManager);
  return NS_OK;
}

}  // extern "C"
