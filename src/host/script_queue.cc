#include "host/script_queue.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "crypto/secure_wipe.h"

namespace zl::host {

namespace {

// An auto-reset event: one Set releases one Wait, and a Set with no waiter stays pending until
// the next Wait.
class AutoResetEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> hold(lock_);
    signalled_ = true;
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    cv_.wait(hold, [this] { return signalled_; });
    signalled_ = false;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// Guards ScriptMessageQueue. The wait on the event is made without it.
std::mutex scriptQueueLock;
std::deque<std::string> ScriptMessageQueue;

// The event is never destroyed: a reader woken by the close may still be inside Wait.
AutoResetEvent* const theEvent = new AutoResetEvent;
std::atomic<AutoResetEvent*> ScriptMessageEvent{nullptr};

bool PopOldest(std::string* out) {
  std::lock_guard<std::mutex> hold(scriptQueueLock);
  if (ScriptMessageQueue.empty()) return false;
  *out = std::move(ScriptMessageQueue.front());
  ScriptMessageQueue.pop_front();
  return true;
}

bool QueueEmpty() {
  std::lock_guard<std::mutex> hold(scriptQueueLock);
  return ScriptMessageQueue.empty();
}

}  // namespace

void CreateScriptMessageEvent() {
  AutoResetEvent* expected = nullptr;
  ScriptMessageEvent.compare_exchange_strong(expected, theEvent);
}

bool ScriptMessageEventExists() { return ScriptMessageEvent.load() != nullptr; }

void PushScriptMessage(const std::string& message) {
  {
    std::lock_guard<std::mutex> hold(scriptQueueLock);
    ScriptMessageQueue.push_back(message);
  }
  if (AutoResetEvent* event = ScriptMessageEvent.load()) event->Set();
}

char* NextScriptMessage() {
  if (QueueEmpty()) {
    AutoResetEvent* event = ScriptMessageEvent.load();
    if (!event) return nullptr;
    event->Wait();
  }
  std::string message;
  if (!PopOldest(&message)) return nullptr;
  size_t n = std::strlen(message.c_str());
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) {
    std::memcpy(copy, message.c_str(), n);
    copy[n] = '\0';
  }
  crypto::WipeString(message);  // bus messages can carry a user name
  return copy;
}

void CloseScriptMessageHandle() {
  AutoResetEvent* event = ScriptMessageEvent.exchange(nullptr);
  if (event) event->Set();
}

}  // namespace zl::host
