#include "bus/transport.h"

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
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

// Senders: a participant's name always goes to the same one, so one process's messages to one
// participant arrive in the order they were sent; a broadcast goes out on all of them at once.
constexpr size_t kSenders = 4;
TaskPool& SendPool(const std::u16string& name) {
  static TaskPool* pools[kSenders] = {new TaskPool(1, 5000), new TaskPool(1, 5000), new TaskPool(1, 5000),
                                      new TaskPool(1, 5000)};
  return *pools[std::hash<std::u16string>()(name) % kSenders];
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
};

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
        if (!conn->Close()) ZL_LOG_CLOSE_FAILED("ThreadPipeServer");
        if (BusStop().IsSet()) return;
        ZL_LOG_ERROR("ThreadPipeServer", 48);
        return;
      }
      ServeConnection(listener, conn);
      conn.reset();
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

bool StartSendThread(std::unique_ptr<SendJob> job, Mutex* lock) {
  std::shared_ptr<SendJob> owned(job.release());
  if (owned->recipients.empty()) return true;
  // One recipient whose endpoint takes the message at once is sent to from here: a thread
  // hand-off costs more than the send. Nothing of ours waits (a busy endpoint goes to the
  // sender thread) and the recipient's sender stays idle meanwhile, so its order holds.
  // The send itself goes without the bus lock (other participants' echoes wait on it); queueing
  // takes it again, so nothing is queued once the bus has stopped.
  std::unique_ptr<Mutex> relock;
  if (owned->recipients.size() == 1 && owned->delayMs <= 0 && platform::SendsNeverBlock()) {
    const std::u16string& name = owned->recipients[0];
    bool sent = false;
    if (lock) lock->Release();
    SendPool(name).RunHereIfIdle([&]() {
      sent = SendMessage(name, owned->text, 0) != kBusy;
      if (sent) ZL_LOG_INFO("SendMsgAsync", "START"), ZL_LOG_INFO("SendMsgAsync", "END");
    });
    if (sent) return true;
    if (lock) {
      relock.reset(new Mutex());
      if (!relock->held() || !State().busInitialized) return false;
    }
  }
  struct Progress {
    std::atomic<bool> started{false};
    std::atomic<size_t> left;
  };
  auto progress = std::make_shared<Progress>();
  progress->left = owned->recipients.size();
  bool any = false;
  for (const std::u16string& name : owned->recipients) {
    auto send = [owned, progress, name]() {
      try {
        if (!progress->started.exchange(true)) ZL_LOG_INFO("SendMsgAsync", "START");
        SendNamedPipeMsg(name, owned->text);
        if (--progress->left == 0) ZL_LOG_INFO("SendMsgAsync", "END");
      } catch (...) {
        ZL_LOG_EXCEPTION("SendMsgAsync");
      }
    };
    TaskPool& pool = SendPool(name);
    bool queued = owned->delayMs > 0 ? pool.PostDelayed(static_cast<uint32_t>(owned->delayMs), send) : pool.Post(send);
    if (!queued && !any) return false;
    any = true;
  }
  return true;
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
