#include "bus/transport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "bus/bus_log.h"
#include "bus/bus_state.h"
#include "bus/message_format.h"
#include "bus/notify.h"
#include "bus/task_pool.h"
#include "crypto/secure_wipe.h"
#include "platform/caller_timer.h"
#include "platform/session_identity.h"

namespace zl::bus {

namespace {

// Brackets one object creation with the console user's impersonation (the service makes its
// objects for the console user; for a client it changes nothing).
struct Impersonation {
  Impersonation() { platform::ImpersonateConsoleUser(&flag); }
  ~Impersonation() { platform::RevertImpersonation(); }
  int flag = 0;
};

// Readers of the process's endpoint: a callback that blocks holds one thread, the others go on.
// Where readers wait on their connection (an idle client holds one), every connection gets a
// thread at once.
TaskPool& ReceivePool(const platform::BusListener& listener) {
  static TaskPool* ready = new TaskPool(256, 5000);
  static TaskPool* waiting = new TaskPool(1024, 5000);
  return listener.CanWatch() ? *ready : *waiting;
}

// Reads and answers the messages of one connection until it has none ready, then hands it back
// to the endpoint to wait for more (or, where the endpoint cannot, waits for them here).
void ServeConnection(const std::shared_ptr<platform::BusListener>& listener,
                     const std::shared_ptr<platform::BusConnection>& conn) {
  try {
    // Two spare bytes stay zero, so a message that arrived without its zero unit still ends.
    // The buffers live on the thread's stack: heap buffers would stay behind in the allocator's
    // per-thread pools after the pool's threads have gone.
    struct Buffers {
      std::array<unsigned char, kMessageBufferBytes + 2> request{};
      std::array<unsigned char, kMessageBufferBytes> reply{};
    } buffers;
    std::array<unsigned char, kMessageBufferBytes + 2>& request = buffers.request;
    std::array<unsigned char, kMessageBufferBytes>& reply = buffers.reply;
    for (;;) {
      size_t got = 0;
      platform::ReadResult r = conn->Read(request.data(), kMessageBufferBytes, &got, BusStop());
      // Nothing yet (the writer has connected, not written): the endpoint waits for it.
      if (r == platform::ReadResult::kNotYet && listener->Watch(conn)) return;
      if (r == platform::ReadResult::kNotYet) continue;
      if (r != platform::ReadResult::kMessage || got == 0) break;
      uint32_t replyLength = 0;
      bool ok = ProcessMsg(reinterpret_cast<const char16_t*>(request.data()), static_cast<uint32_t>(got), reply.data(),
                           &replyLength);
      // A login's text carries a password.
      crypto::WipeBytes(request.data(), got);
      if (!ok) break;
      if (replyLength > 0) {
        if (replyLength > kMessageBufferBytes) replyLength = kMessageBufferBytes;
        bool written = conn->Write(reply.data(), replyLength);
        crypto::WipeBytes(reply.data(), replyLength);
        if (!written) break;
      }
      if (listener->Watch(conn)) return;
    }
    if (!conn->Close()) ZL_LOG_CLOSE_FAILED("ThreadPipeReceive");
  } catch (...) {
    ZL_LOG_EXCEPTION("ThreadPipeReceive");
  }
}

// The start-up report: made here, once the joining call has registered the name and let the
// bus lock go (it holds the lock from before this thread starts until it returns, so taking
// the lock waits for exactly that). No lock is held while the host's callback runs, so it may
// count the participants, notify, or hand the report to another thread that does.
void ReportServerUp() {
  { Mutex registered; }
  ReportInitDone(true);
  platform::CancelCallerTimers();  // the failure report is no longer due
}

// The process's endpoint and the number of its threads that wait for the next connection.
struct Endpoint {
  explicit Endpoint(std::shared_ptr<platform::BusListener> l) : listener(std::move(l)) {}
  std::shared_ptr<platform::BusListener> listener;
  std::atomic<int> waiting{0};
  // The stop that ends it: a thread that ran the stopping callback still comes back here
  // afterwards, and must not wait on the endpoint again.
  const uint64_t generation = StopGeneration();
  bool Stopped() const { return StopGeneration() != generation; }
};

// Serves |conn| once its turn has come, then the connections of the same peer set aside
// meanwhile, in their order.
void ServeInTurn(const Endpoint& ep, std::shared_ptr<platform::BusConnection> conn) {
  if (!ep.listener->AwaitTurn(*conn, BusStop())) return;
  while (conn) {
    const uint64_t peer = conn->peer, turn = conn->turn;
    ServeConnection(ep.listener, conn);
    if (ep.Stopped()) return;
    conn = ep.listener->Served(peer, turn);
  }
}

// Where the endpoint lets several threads wait at once, up to this many wait while messages
// come: the one woken for a connection serves it while another already waits, so no thread is
// woken just to take over the wait. Threads beyond these go back to the pool, and so does a
// spare one that has had nothing to do for a while (one waiter stays).
constexpr int kStandingWaiters = 2;
constexpr uint32_t kSpareIdleMs = 5000;

void ThreadPipeServer(std::shared_ptr<Endpoint> ep, bool first);

// Starts one more waiting thread, counted as waiting from here on (so that a thread that only
// starts later is not made twice).
bool StartWaiter(const std::shared_ptr<Endpoint>& ep, bool first) {
  ++ep->waiting;
  if (ReceivePool(*ep->listener).Post([ep, first]() { ThreadPipeServer(ep, first); })) return true;
  --ep->waiting;
  return false;
}

// The endpoint's waiting thread (counted in |waiting| by whoever started it). It serves the
// connection it is woken for itself: a message reaches its callback on the thread that saw it
// arrive. When no other thread waits then, it first hands the wait to another reader of the pool,
// so a callback that blocks never stalls the next connection.
void ThreadPipeServer(std::shared_ptr<Endpoint> ep, bool first) {
  try {
    if (first) ReportServerUp();
    const std::shared_ptr<platform::BusListener>& listener = ep->listener;
    bool spare = false;
    for (;;) {
      if (ep->Stopped()) return;
      std::shared_ptr<platform::BusConnection> conn;
      platform::AcceptResult r =
          spare ? listener->NextReadyFor(BusStop(), &conn, kSpareIdleMs) : listener->NextReady(BusStop(), &conn);
      if (r == platform::AcceptResult::kTimedOut) {
        int w = ep->waiting.load();
        while (w > 1)
          if (ep->waiting.compare_exchange_weak(w, w - 1)) return;
        spare = false;  // the only one waiting: it stays
        continue;
      }
      if (r == platform::AcceptResult::kStopped) return;
      if (r == platform::AcceptResult::kRefusedPeer) continue;
      if (r != platform::AcceptResult::kConnected) {
        if (BusStop().Sleep(100)) return;
        continue;
      }
      if (--ep->waiting == 0 && !StartWaiter(ep, false)) {
        if (listener->AwaitTurn(*conn, BusStop()))
          for (auto c = conn; c; c = listener->Served(c->peer, c->turn))
            if (!c->Close()) ZL_LOG_CLOSE_FAILED("ThreadPipeServer");
        if (BusStop().IsSet()) return;
        ZL_LOG_ERROR("ThreadPipeServer", 48);
        return;
      }
      ServeInTurn(*ep, std::move(conn));
      if (ep->Stopped()) return;
      if (!listener->SharesWaits()) return;
      int w = ep->waiting.load();
      do {
        if (w >= kStandingWaiters) return;
      } while (!ep->waiting.compare_exchange_weak(w, w + 1));
      spare = true;
    }
  } catch (...) {
    ZL_LOG_EXCEPTION("ThreadPipeServer");
  }
}

}  // namespace

SendJob::~SendJob() {
  if (!text.empty()) crypto::WipeBytes(&text[0], text.size() * sizeof(char16_t));
}

bool SendJob::add(const std::u16string& name) {
  if (recipientCount >= kMaxClients) return false;
  recipients.push_back(name.substr(0, kNameChars - 1));
  ++recipientCount;
  return true;
}

namespace {

// |busyWaitMs| 0: a busy endpoint gives kBusy at once and nothing is logged (the caller queues
// the message for a sender thread, which waits).
constexpr int32_t kBusy = -1;

int32_t SendMessage(const std::u16string& name, const std::u16string& text, uint32_t busyWaitMs) {
  try {
    std::unique_ptr<platform::BusConnection> conn;
    platform::ConnectResult r;
    {
      Impersonation imp;
      r = platform::ConnectEndpoint(name, busyWaitMs, BusStop(), &conn);
    }
    if (busyWaitMs == 0 && r == platform::ConnectResult::kBusyTimeout) return kBusy;
    if (r == platform::ConnectResult::kModeFailed) {
      ZL_LOG_ERROR("SendNamedPipeMsg", 19);
      return 19;
    }
    if (r != platform::ConnectResult::kConnected) {
      ZL_LOG_ERROR("SendNamedPipeMsg", 18);
      return 18;
    }
    std::vector<char16_t> wire(text.begin(), text.end());
    wire.push_back(0);
    bool ok = conn->Write(wire.data(), wire.size() * sizeof(char16_t));
    conn->Close();
    if (!ok) {
      ZL_LOG_ERROR("SendNamedPipeMsg", 20);
      return 20;
    }
    return 0;
  } catch (...) {
    ZL_LOG_EXCEPTION("SendNamedPipeMsg");
    return 999;
  }
}

}  // namespace

int32_t SendNamedPipeMsg(const std::u16string& name, const std::u16string& text) {
  return SendMessage(name, text, kBusyWaitMs);
}

namespace {

std::atomic<uint32_t> g_busyWaitMs{kBusyWaitMs};

}  // namespace

namespace testing {
void OverrideBusyWait(uint32_t ms) { g_busyWaitMs = ms ? ms : kBusyWaitMs; }
}  // namespace testing

namespace {

// Messages wait per recipient and go out in the order they came, one recipient's at a time, on a
// few sender threads. A recipient whose endpoint is busy is tried again a little later without
// holding a thread (it backs off alone: the others' messages go on), and a message waits for it
// kBusyWaitMs at most. Each recipient's queue is bounded; a message that finds it full is
// refused.
//
// A stop lets what is queued go out first (its caller was told it was sent): from its start
// nothing more is queued, and every queued message is sent or given up as at any other time, for
// kBusyWaitMs at most, so recipients that never take their messages hold the stop up that long,
// however many messages wait for them.
class Outbox {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kThreads = 4;
  static constexpr size_t kMaxWaiting = 16384;
  static constexpr uint32_t kRetryMs = 10;

  struct Letter {
    std::shared_ptr<SendJob> job;
    std::function<void()> sent;  // after the attempt, whatever came of it
  };

  Outbox() : pool_(kThreads, 5000) {
    RegisterStopListener([this](StopEvent event) {
      if (event == StopEvent::kForked) {
        // The child has none of the parent's sender threads; what they held is let go unsent.
        // The parent's signal stays open (its object is the parent's too).
        new (&lock_) std::mutex();
        new (&boxes_) std::map<std::u16string, Box>();
        closing_ = false;
        (void)emptied_.release();
        emptied_.reset(new platform::StopSignal());
        return;
      }
      if (event == StopEvent::kClosing) return Finish();
      if (event == StopEvent::kStopped) {
        std::lock_guard<std::mutex> g(lock_);
        closing_ = false;
        return;
      }
      // Finish has emptied the queues; none may stay for the next start without a thread that
      // drains it.
      std::map<std::u16string, Box> dropped;  // the letters go after the lock
      std::lock_guard<std::mutex> g(lock_);
      dropped.swap(boxes_);
    });
  }

  // Queues |letter| for |name| (after |delayMs|, when given); false when it cannot be queued.
  bool Post(const std::u16string& name, Letter letter, uint32_t delayMs) {
    if (delayMs > 0)
      return pool_.PostDelayed(delayMs, [this, name, letter]() mutable {
        if (Queue(name, std::move(letter)) == Queued::kDrain) Drain(name);
      });
    Queued q = Queue(name, std::move(letter));
    if (q != Queued::kDrain) return q == Queued::kQueued;
    if (pool_.Post([this, name]() { Drain(name); })) return true;
    std::lock_guard<std::mutex> g(lock_);
    Remove(name);
    return false;
  }

  // Sends |letter| from the calling thread when nothing waits for |name| (it waits for nobody:
  // a busy endpoint queues it); false when it must be queued instead.
  bool SendHereIfIdle(const std::u16string& name, Letter& letter) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (closing_ || boxes_.count(name)) return false;
      boxes_[name].draining = true;  // later ones queue behind it
    }
    int32_t rc = SendMessage(name, letter.job->text, 0);
    std::unique_lock<std::mutex> g(lock_);
    auto it = boxes_.find(name);
    if (it == boxes_.end()) return true;  // the bus stopped meanwhile
    if (rc == kBusy) {
      it->second.waiting.push_front(std::move(letter));
    } else {
      if (letter.sent) letter.sent();
      if (it->second.waiting.empty()) {
        Remove(it);
        return true;
      }
    }
    g.unlock();
    if (!pool_.Post([this, name]() { Drain(name); })) {
      g.lock();
      Remove(name);
    }
    return true;
  }

 private:
  struct Box {
    std::deque<Letter> waiting;
    bool draining = false;  // a thread sends its messages, or will
    bool busy = false;      // the front message found the endpoint busy, first at busySince
    Clock::time_point busySince;
  };
  using Boxes = std::map<std::u16string, Box>;

  // Adds |letter| to |name|'s queue. kDrain: nothing drains it yet, the caller must.
  enum class Queued { kRefused, kQueued, kDrain };
  Queued Queue(const std::u16string& name, Letter letter) {
    std::lock_guard<std::mutex> g(lock_);
    if (closing_) return Queued::kRefused;
    Box& box = boxes_[name];
    if (box.waiting.size() >= kMaxWaiting) return Queued::kRefused;
    box.waiting.push_back(std::move(letter));
    if (box.draining) return Queued::kQueued;
    box.draining = true;
    return Queued::kDrain;
  }

  // Takes a recipient's queue away (under lock_); the last one wakes a stop that waits.
  void Remove(Boxes::iterator it) {
    boxes_.erase(it);
    if (closing_ && boxes_.empty()) emptied_->Set();
  }
  void Remove(const std::u16string& name) {
    auto it = boxes_.find(name);
    if (it != boxes_.end()) Remove(it);
  }

  void Drain(const std::u16string& name) {
    for (;;) {
      Letter letter;
      {
        std::lock_guard<std::mutex> g(lock_);
        auto it = boxes_.find(name);
        if (it == boxes_.end()) return;
        if (it->second.waiting.empty()) {
          Remove(it);
          return;
        }
        letter = it->second.waiting.front();
      }
      int32_t rc = SendMessage(name, letter.job->text, 0);
      std::unique_lock<std::mutex> g(lock_);
      auto it = boxes_.find(name);
      if (it == boxes_.end()) return;
      if (rc == kBusy) {
        // The message at the front waits kBusyWaitMs for the endpoint from its first try.
        Box& box = it->second;
        Clock::time_point now = Clock::now();
        if (!box.busy) box.busy = true, box.busySince = now;
        if (now - box.busySince < std::chrono::milliseconds(g_busyWaitMs.load())) {
          g.unlock();
          // Tried again later, in its place; meanwhile the thread serves other recipients.
          if (pool_.PostDelayed(kRetryMs, [this, name]() { Drain(name); })) return;
          g.lock();
          it = boxes_.find(name);
          if (it == boxes_.end()) return;
        }
        ZL_LOG_ERROR("SendNamedPipeMsg", 18);
      }
      it->second.busy = false;
      it->second.waiting.pop_front();
      if (letter.sent) letter.sent();
    }
  }

  // The start of a stop: waits until every queued message has been sent or given up, for one
  // busy wait at most; what is still queued then is given up (and reported) at once.
  void Finish() {
    Clock::time_point until;
    {
      std::lock_guard<std::mutex> g(lock_);
      closing_ = true;
      until = Clock::now() + std::chrono::milliseconds(g_busyWaitMs.load());
      emptied_->Reset();
    }
    Boxes left;  // the letters go after the lock
    for (;;) {
      int64_t ms;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (boxes_.empty()) return;
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (ms <= 0) left.swap(boxes_);
      }
      if (ms <= 0) break;
      // A host's thread that stops the bus handles what its callbacks send it meanwhile.
      platform::WaitServicingMessages(*emptied_, static_cast<uint32_t>(ms));
    }
    for (auto& kv : left)
      for (Letter& letter : kv.second.waiting) {
        ZL_LOG_ERROR("SendNamedPipeMsg", 18);
        if (letter.sent) letter.sent();
      }
  }

  TaskPool pool_;
  std::mutex lock_;
  Boxes boxes_;
  bool closing_ = false;  // a stop has begun: nothing more is queued
  // Set while closing once nothing is queued.
  std::unique_ptr<platform::StopSignal> emptied_{new platform::StopSignal()};
};

Outbox& Senders() {
  static Outbox* outbox = new Outbox();
  return *outbox;
}

}  // namespace

bool StartSendThread(std::unique_ptr<SendJob> job, Mutex* lock) {
  std::shared_ptr<SendJob> owned(job.release());
  if (owned->recipients.empty()) return true;
  // One recipient whose messages are not waiting already is sent to from here: a thread
  // hand-off costs more than the send. Nothing of ours waits (a busy endpoint queues it).
  // The send itself goes without the bus lock (other participants' echoes wait on it).
  if (owned->recipients.size() == 1 && owned->delayMs <= 0 && platform::SendsNeverBlock()) {
    Outbox::Letter letter{owned, [] { ZL_LOG_INFO("SendMsgAsync", "START"), ZL_LOG_INFO("SendMsgAsync", "END"); }};
    if (lock) lock->Release();
    if (Senders().SendHereIfIdle(owned->recipients[0], letter)) return true;
    if (lock) {
      // Queueing takes the lock again, so nothing is queued once the bus has stopped.
      Mutex relock;
      if (!relock.held() || !State().busInitialized) return false;
      return Senders().Post(owned->recipients[0], std::move(letter), 0);
    }
    return Senders().Post(owned->recipients[0], std::move(letter), 0);
  }
  struct Progress {
    std::atomic<bool> started{false};
    std::atomic<size_t> left;
  };
  auto progress = std::make_shared<Progress>();
  progress->left = owned->recipients.size();
  bool all = true;
  for (const std::u16string& name : owned->recipients) {
    auto sent = [progress]() {
      if (!progress->started.exchange(true)) ZL_LOG_INFO("SendMsgAsync", "START");
      if (--progress->left == 0) ZL_LOG_INFO("SendMsgAsync", "END");
    };
    if (!Senders().Post(name, Outbox::Letter{owned, sent}, owned->delayMs > 0 ? owned->delayMs : 0)) {
      all = false;
      --progress->left;
    }
  }
  return all;
}

ServerStart StartPipeServer(const std::u16string& ownName) {
  std::shared_ptr<platform::BusListener> listener;
  {
    Impersonation imp;
    listener = platform::ListenEndpoint(ownName);
  }
  if (!listener) {
    ZL_LOG_ERROR("ThreadPipeServer", 47);
    return ServerStart::kNoEndpoint;
  }
  auto ep = std::make_shared<Endpoint>(std::move(listener));
  if (!StartWaiter(ep, true)) return ServerStart::kNoThread;
  return ServerStart::kOk;
}

}  // namespace zl::bus
