// Message-mode named pipes "\\.\pipe\<name>" with overlapped I/O. A participant's endpoint
// waits for new clients and for the next message of every open connection on one completion
// port, so one thread serves them all and an idle connection holds none; every wait also
// watches the stop event, so bus threads end without being terminated.
#include "platform/bus_endpoint.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/secure_wipe.h"
#include "platform/bus_security_win.h"
#include "platform/wide_path_win.h"

namespace zl::platform {

namespace {

constexpr DWORD kBufferSize = 4096;
// The longest message a watched connection takes in one read; a longer one is refused.
constexpr DWORD kInboxBytes = 8192;
// How long the server side waits for a peer to take a reply it does not read.
constexpr DWORD kReplyWaitMs = 5000;
#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif

// The service's pipe carries the run's suffix too: every client sends to it, so test runs that
// share a machine would otherwise reach each other's service.
std::wstring PipeName(const std::u16string& name) {
  std::u16string full = name == kServiceName ? name + BusNameSuffix() : name;
  return L"\\\\.\\pipe\\" + std::wstring(full.begin(), full.end());
}

HANDLE StopHandle(const StopSignal& s) { return static_cast<HANDLE>(s.native()); }

// An operation whose event has its lowest bit set is not reported to the handle's completion
// port: the thread that started it waits for it itself.
HANDLE Unported(HANDLE ev) { return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(ev) | 1); }

// True when the message (or the end) of a server connection on |h| is on its way: its watched
// |read| has finished, a message waits in the pipe, or the writer has closed its end.
bool MessageComing(HANDLE h, const OVERLAPPED* read) {
  DWORD avail = 0;
  return (read && HasOverlappedIoCompleted(read)) || !PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail > 0;
}

// Waits up to |ms| for an overlapped operation signalling |ev|, or the stop event. True when the
// operation finished; otherwise it is cancelled.
bool WaitIo(HANDLE h, OVERLAPPED* ov, HANDLE ev, HANDLE stop, DWORD ms, bool* stopped) {
  HANDLE waits[2] = {ev, stop};
  DWORD r = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, ms);
  if (r == WAIT_OBJECT_0) return true;
  CancelIoEx(h, ov);
  WaitForSingleObject(ev, 5000);  // the cancelled operation lets go of the buffer
  *stopped = r == WAIT_OBJECT_0 + 1;
  return false;
}

class PipeConnection : public BusConnection {
 public:
  // |stop|: the caller's stop event, duplicated, so a sender's write ends when the bus stops
  // (null: it waits for the peer). |waitMs|: how long a write waits for a peer that does not
  // read. |serial|: the key of the handle on its listener's completion port (0: none).
  PipeConnection(HANDLE h, bool server, DWORD waitMs, HANDLE stop = nullptr, ULONG_PTR serial = 0)
      : h_(h), server_(server), stop_(stop), waitMs_(waitMs), serial_(serial) {
    ev_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~PipeConnection() override {
    Close();
    if (!inbox_.empty()) base::WipeVector(inbox_);
    if (ev_) CloseHandle(ev_);
    if (stop_) CloseHandle(stop_);
  }

  ReadResult Read(void* buffer, size_t capacity, size_t* got, const StopSignal& stop) override {
    *got = 0;
    if (inboxFull_) return TakeInbox(buffer, capacity, got);
    OVERLAPPED ov = {};
    ov.hEvent = Unported(ev_);
    ResetEvent(ev_);
    DWORD n = 0;
    BOOL ok = ReadFile(h_, buffer, static_cast<DWORD>(capacity), &n, &ov);
    DWORD err = ok ? 0 : GetLastError();
    if (!ok && err == ERROR_IO_PENDING) {
      bool stopped = false;
      if (!WaitIo(h_, &ov, ev_, StopHandle(stop), INFINITE, &stopped))
        return stopped ? ReadResult::kStopped : ReadResult::kFailed;
      ok = GetOverlappedResult(h_, &ov, &n, FALSE);
      err = ok ? 0 : GetLastError();
    }
    return Vetted(Outcome(err, n, got), buffer, got);
  }

  // A write waits for room in the pipe at most |waitMs_| (a suspended reader must not hold the
  // writer), and never past the stop.
  bool Write(const void* data, size_t n) override {
    OVERLAPPED ov = {};
    ov.hEvent = Unported(ev_);
    ResetEvent(ev_);
    DWORD w = 0;
    BOOL ok = WriteFile(h_, data, static_cast<DWORD>(n), &w, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      bool stopped = false;
      ok = WaitIo(h_, &ov, ev_, stop_, waitMs_, &stopped) && GetOverlappedResult(h_, &ov, &w, FALSE);
    }
    return ok && w == n;
  }

  // Neither side waits for its peer here: what a sender wrote stays readable after it closes,
  // and a peer that never reads must not hold the closer.
  bool Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    if (server_) DisconnectNamedPipe(h_);
    bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

  // Reading on the listener's port: the next message lands in the inbox and the port reports
  // it. False when the read cannot start (the peer has gone): nothing will be reported.
  bool StartWatchedRead() {
    if (inbox_.empty()) inbox_.resize(kInboxBytes);
    watchOv_ = OVERLAPPED{};
    watchOv_.hEvent = ev_;
    ResetEvent(ev_);
    if (ReadFile(h_, inbox_.data(), kInboxBytes, nullptr, &watchOv_)) return true;
    DWORD err = GetLastError();
    return err == ERROR_IO_PENDING || err == ERROR_MORE_DATA;
  }
  // The port reported the watched read: |err| 0 or its error.
  void WatchedReadDone(DWORD n, DWORD err) {
    inboxBytes_ = n;
    inboxError_ = err;
    inboxFull_ = true;
  }
  // Ends a watched read still waiting (the listener goes away).
  void CancelWatchedRead() {
    CancelIoEx(h_, &watchOv_);
    WaitForSingleObject(ev_, 5000);
  }
  ULONG_PTR serial() const { return serial_; }
  OVERLAPPED* watchedRead() { return &watchOv_; }
  bool IsWatchedRead(const OVERLAPPED* ov) const { return ov == &watchOv_; }
  // Only while it waits for its first message (see PipeListener::Behind). Once on its way, a
  // message stays so until it is reported: asked no more.
  bool MessageComing() {
    if (!coming_) coming_ = zl::platform::MessageComing(h_, &watchOv_);
    return coming_;
  }

  uint64_t order = 0;  // its instance's serial: the order its client connected in

 private:
  static ReadResult Outcome(DWORD err, DWORD n, size_t* got) {
    if (err == ERROR_MORE_DATA) return ReadResult::kTooLong;
    if (err) return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED ? ReadResult::kClosed : ReadResult::kFailed;
    if (n == 0) return ReadResult::kClosed;
    *got = n;
    return ReadResult::kMessage;
  }

  ReadResult TakeInbox(void* buffer, size_t capacity, size_t* got) {
    inboxFull_ = false;
    DWORD n = inboxBytes_;
    ReadResult r = Outcome(inboxError_, n, got);
    if (r == ReadResult::kMessage && n > capacity) {
      *got = 0;
      r = ReadResult::kTooLong;
    }
    if (r == ReadResult::kMessage) std::memcpy(buffer, inbox_.data(), n);
    // A login's text carries a password.
    base::WipeBytes(inbox_.data(), n < inbox_.size() ? n : inbox_.size());
    return Vetted(r, buffer, got);
  }

  // A connection to us is served only once its first message shows a client we serve: who it
  // is comes from the connection itself (win::ClientMayTalk), which a pipe tells only after a
  // read. Otherwise that message is wiped and the connection ends.
  ReadResult Vetted(ReadResult r, void* buffer, size_t* got) {
    if (r != ReadResult::kMessage || !server_ || vetted_) return r;
    if (win::ClientMayTalk(h_)) {
      vetted_ = true;
      return r;
    }
    base::WipeBytes(buffer, *got);
    *got = 0;
    return ReadResult::kFailed;
  }

  HANDLE h_;
  bool server_;
  HANDLE stop_;
  DWORD waitMs_;
  ULONG_PTR serial_;
  HANDLE ev_ = nullptr;
  OVERLAPPED watchOv_ = {};
  std::vector<unsigned char> inbox_;
  DWORD inboxBytes_ = 0;
  DWORD inboxError_ = 0;
  bool inboxFull_ = false;
  bool vetted_ = false;
  bool coming_ = false;
};

// Every instance is made by the process itself, with its explicit descriptor (none: no pipe).
HANDLE CreateInstance(const std::wstring& name, bool first, bool service) {
  SECURITY_ATTRIBUTES* sa = win::KeptAttributes(service ? win::Kept::kServicePipe : win::Kept::kPipe);
  if (!sa) return INVALID_HANDLE_VALUE;
  win::AsProcess self;
  DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
  HANDLE h = CreateNamedPipeW(name.c_str(), open, mode | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
                              kBufferSize, kBufferSize, 0, sa);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)  // systems without the flag
    h = CreateNamedPipeW(name.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, sa);
  return h;
}

// Several instances wait for clients at once, so a burst of senders finds a free one. Every
// instance, and every connection waiting for its next message, reports to one completion port
// under a key of its own (a number never reused), so a report that outlived its operation is
// recognised and dropped.
//
// One sender's messages are served in the order it sent them. A client connects to the oldest
// instance that waits for one (the pipe keeps its waiting instances in the order they were
// made, and an instance of ours waits from its making until its one client came), so the
// serials of the instances are the order their clients connected in, whatever order the port
// reports them in. A sender writes one message before it connects for the next, so a message
// waits here behind an earlier connection of its peer whose message is on its way: one already
// taken off the port, or one on an instance whose connect is still to be reported.
class PipeListener : public BusListener {
 public:
  static constexpr size_t kPending = 8;

  PipeListener(std::wstring name, HANDLE first, bool service) : name_(std::move(name)), service_(service) {
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    for (size_t i = 0; i < kPending; ++i) {
      slots_.push_back(std::make_unique<Slot>());
      slots_.back()->ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      Arm(*slots_.back(), i == 0 ? first : CreateInstance(name_, false, service_));
    }
  }
  ~PipeListener() override {
    nextStop_.reset();
    for (auto& s : slots_) {
      Drop(*s);
      if (s->ev) CloseHandle(s->ev);
    }
    for (auto& w : watched_) w.second->CancelWatchedRead();
    watched_.clear();
    held_.clear();
    silent_.clear();
    if (port_) CloseHandle(port_);
  }

  bool ok() const { return port_ != nullptr; }
  bool CanWatch() const override { return true; }

  AcceptResult Accept(const StopSignal& stop, std::unique_ptr<BusConnection>* out) override {
    StopWatch watch(this);
    if (!watch.Start(StopHandle(stop))) return AcceptResult::kFailed;
    for (;;) {
      std::shared_ptr<PipeConnection> conn;
      Connected made;
      Got g = Next(stop, &watch, &made, &conn);
      if (g == Got::kStopped) return AcceptResult::kStopped;
      if (g == Got::kFailed) return AcceptResult::kFailed;
      if (g == Got::kRefused) return AcceptResult::kRefusedPeer;
      if (g != Got::kConnected) continue;
      // The caller reads on it itself, without the port.
      out->reset(new PipeConnection(made.h, true, kReplyWaitMs));
      return AcceptResult::kConnected;
    }
  }

  // The stop given with the first call watches every later call (the bus passes its one stop).
  AcceptResult NextReady(const StopSignal& stop, std::shared_ptr<BusConnection>* out) override {
    if (stopped_) return AcceptResult::kStopped;  // every later call answers the same
    if (!nextStop_) {
      auto watch = std::make_unique<StopWatch>(this);
      if (!watch->Start(StopHandle(stop))) return AcceptResult::kFailed;
      nextStop_ = std::move(watch);
    }
    for (;;) {
      std::shared_ptr<PipeConnection> conn;
      Connected made;
      Got g = Next(stop, nextStop_.get(), &made, &conn);
      if (g == Got::kStopped) {
        stopped_ = true;
        return AcceptResult::kStopped;
      }
      if (g == Got::kFailed) return AcceptResult::kFailed;
      // One waiter at a time: connections are put in their peer's turn in the order they
      // come out here.
      if (g == Got::kMessage || g == Got::kEnded) {
        // An ended one is closed here; one that never wrote no longer holds back its peer's
        // later ones.
        if (g == Got::kEnded) conn->Close();
        if (GiveInTurn(conn, out, g == Got::kEnded)) return AcceptResult::kConnected;
        continue;
      }
      if (g != Got::kConnected) continue;
      // A new connection waits for its first message here, holding no thread.
      // A reply's write ends at the stop too, not only after its time limit.
      HANDLE stopDup = nullptr;
      DuplicateHandle(GetCurrentProcess(), StopHandle(stop), GetCurrentProcess(), &stopDup, SYNCHRONIZE, FALSE, 0);
      conn = std::make_shared<PipeConnection>(made.h, true, kReplyWaitMs, stopDup, made.serial);
      ULONG pid = 0;
      if (GetNamedPipeClientProcessId(made.h, &pid)) conn->peer = pid;
      conn->order = made.serial;
      if (conn->peer) {
        std::lock_guard<std::mutex> g(lock_);
        silent_[conn->peer][conn->order] = conn;
      }
      if (!Watch(conn)) {
        if (GiveInTurn(conn, out)) return AcceptResult::kConnected;  // cannot wait on it: its reader does
        continue;
      }
    }
  }

  bool Watch(const std::shared_ptr<BusConnection>& conn) override {
    auto pipe = std::static_pointer_cast<PipeConnection>(conn);
    if (!pipe->serial()) return false;
    {
      std::lock_guard<std::mutex> g(lock_);
      watched_[pipe->serial()] = pipe;
    }
    if (pipe->StartWatchedRead()) return true;
    // The peer has gone: its end is reported like a read's, so it lets go of its peer's later
    // connections held behind it.
    if (PostQueuedCompletionStatus(port_, 0, pipe->serial(), pipe->watchedRead())) return true;
    {
      std::lock_guard<std::mutex> g(lock_);
      watched_.erase(pipe->serial());
    }
    pipe->Close();
    return true;
  }

 private:
  static constexpr ULONG_PTR kStopKey = 0;

  struct Slot {
    HANDLE h = INVALID_HANDLE_VALUE;
    HANDLE ev = nullptr;
    OVERLAPPED ov = {};
    ULONG_PTR serial = 0;
    bool connected = false;
    ULONG client = 0;     // its client's process, once asked (see Behind)
    bool coming = false;  // its client's message is on its way, once seen
  };

  // Turns a set stop event into a report on the port (a port cannot be waited on beside an
  // event). The report names this watch, so a waiter can tell its own stop from another's.
  struct StopWatch {
    explicit StopWatch(PipeListener* owner) : owner(owner) {}
    ~StopWatch() {
      if (wait) UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);  // the callback has finished
      if (stop) CloseHandle(stop);
      std::lock_guard<std::mutex> g(owner->lock_);
      owner->stopWatches_.erase(this);
    }
    bool Start(HANDLE stopEvent) {
      {
        std::lock_guard<std::mutex> g(owner->lock_);
        owner->stopWatches_[this] = true;
      }
      return DuplicateHandle(GetCurrentProcess(), stopEvent, GetCurrentProcess(), &stop, SYNCHRONIZE, FALSE, 0) &&
             RegisterWaitForSingleObject(&wait, stop, &StopWatch::Fire, this, INFINITE,
                                         WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD);
    }
    static void CALLBACK Fire(void* self, BOOLEAN) {
      auto* w = static_cast<StopWatch*>(self);
      PostQueuedCompletionStatus(w->owner->port_, 0, kStopKey, reinterpret_cast<OVERLAPPED*>(w));
    }
    PipeListener* owner;
    HANDLE wait = nullptr;
    HANDLE stop = nullptr;
  };

  enum class Got { kConnected, kMessage, kEnded, kRefused, kStopped, kFailed, kNothing };
  // A client that has just connected: its instance's handle and port key.
  struct Connected {
    HANDLE h = INVALID_HANDLE_VALUE;
    ULONG_PTR serial = 0;
  };

  // Waits for the next report on the port: a client connected (a new connection), a watched
  // connection's message (or its end), or the stop.
  Got Next(const StopSignal& stop, StopWatch* mine, Connected* made, std::shared_ptr<PipeConnection>* conn) {
    {
      std::lock_guard<std::mutex> g(lock_);
      for (auto& s : slots_) {
        if (s->h == INVALID_HANDLE_VALUE) Arm(*s, CreateInstance(name_, false, service_));
        if (s->connected) return Take(*s, made);  // connected before its wait began
      }
    }
    DWORD n = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = GetQueuedCompletionStatus(port_, &n, &key, &ov, INFINITE);
    DWORD err = ok ? 0 : GetLastError();
    if (!ov) return Got::kFailed;  // the port itself failed
    if (key == kStopKey) {
      auto* watch = reinterpret_cast<StopWatch*>(ov);
      bool mineSet = WaitForSingleObject(StopHandle(stop), 0) == WAIT_OBJECT_0;
      if (watch != mine || !mineSet) {
        // Another waiter's stop: pass it on while that waiter still waits.
        std::lock_guard<std::mutex> g(lock_);
        if (watch != mine && stopWatches_.count(watch)) PostQueuedCompletionStatus(port_, 0, kStopKey, ov);
      }
      return mineSet ? Got::kStopped : Got::kNothing;
    }
    std::lock_guard<std::mutex> g(lock_);
    for (auto& s : slots_) {
      if (s->serial != key || ov != &s->ov || s->h == INVALID_HANDLE_VALUE) continue;
      if (!ok) {
        Drop(*s);  // a failed wait: the instance is replaced on the next round
        return Got::kNothing;
      }
      s->connected = true;
      return Take(*s, made);
    }
    auto it = watched_.find(key);
    if (it == watched_.end() || !it->second->IsWatchedRead(ov)) return Got::kNothing;  // outlived its operation
    *conn = std::move(it->second);
    watched_.erase(it);
    // A read that failed or found nothing: the writer has gone, nothing more to read.
    if ((err && err != ERROR_MORE_DATA) || n == 0) return Got::kEnded;
    (*conn)->WatchedReadDone(n, err);
    return Got::kMessage;
  }

  // Puts |conn|, which has its message (or its end), in its peer's turn; true when a connection
  // is the caller's to serve (*out; it may have to AwaitTurn). A connection waits here behind an
  // earlier one of its peer whose message is on its way; an earlier one that is open and has
  // written nothing holds up nobody (a client may keep a connection open and send on another).
  // |ended|: |conn| has ended without a message; it only lets go of the ones behind it.
  bool GiveInTurn(const std::shared_ptr<PipeConnection>& conn, std::shared_ptr<BusConnection>* out, bool ended = false) {
    std::vector<std::shared_ptr<PipeConnection>> ready;
    if (!conn->peer) {
      if (!ended) ready.push_back(conn);  // nobody to keep it in order with
    } else {
      std::lock_guard<std::mutex> g(lock_);
      if (ended && !silent_.count(conn->peer)) return false;
      auto& silent = silent_[conn->peer];
      silent.erase(conn->order);
      auto& held = held_[conn->peer];
      if (!ended) held[conn->order] = conn;
      while (!held.empty() && !Behind(conn->peer, held.begin()->first, silent)) {
        ready.push_back(std::move(held.begin()->second));
        held.erase(held.begin());
      }
      if (held.empty()) held_.erase(conn->peer);
      if (silent.empty()) silent_.erase(conn->peer);
    }
    bool mine = false;
    for (auto& c : ready)
      if (turns_.Enter(c, mine) != PeerTurns::Entry::kParked) *out = c, mine = true;
    return mine;
  }

  // True when a connection of |peer| made before the one with |order| has a message on its way
  // that has not been reported yet: one taken off the port (|silent|), or one on an instance
  // made earlier, connected (clients take the oldest first) but not yet taken. Under lock_.
  bool Behind(uint64_t peer, uint64_t order, const std::map<uint64_t, std::shared_ptr<PipeConnection>>& silent) {
    for (auto& s : silent) {
      if (s.first >= order) break;
      if (s.second->MessageComing()) return true;
    }
    // Each question goes to the system (slow on a busy machine), so what is known is kept.
    for (auto& s : slots_) {
      if (s->h == INVALID_HANDLE_VALUE || s->serial >= order) continue;
      if (!s->client && !GetNamedPipeClientProcessId(s->h, &s->client)) s->client = 0;
      if (s->client != peer) continue;
      if (!s->coming) s->coming = MessageComing(s->h, nullptr);
      if (s->coming) return true;
    }
    return false;
  }

  // Hands out the client connected on |s| (a replacement instance waits first). Under lock_.
  Got Take(Slot& s, Connected* made) {
    HANDLE h = s.h;
    ULONG_PTR serial = s.serial;
    s.h = INVALID_HANDLE_VALUE;
    s.connected = false;
    Arm(s, CreateInstance(name_, false, service_));
    made->h = h;
    made->serial = serial;
    return Got::kConnected;
  }

  // Under lock_ (or from the constructor and destructor).
  void Arm(Slot& s, HANDLE h) {
    s.h = h;
    s.connected = false;
    s.client = 0;
    s.coming = false;
    if (h == INVALID_HANDLE_VALUE) return;
    s.serial = ++lastSerial_;
    if (!CreateIoCompletionPort(h, port_, s.serial, 0)) {
      CloseHandle(h);
      s.h = INVALID_HANDLE_VALUE;
      return;
    }
    s.ov = OVERLAPPED{};
    s.ov.hEvent = s.ev;
    ResetEvent(s.ev);
    if (!ConnectNamedPipe(h, &s.ov)) {
      DWORD err = GetLastError();
      // A client may come before the wait starts, and even write and leave (no data): what
      // it wrote is still there to read. Nothing is reported for either.
      if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) {
        s.connected = true;
      } else if (err != ERROR_IO_PENDING) {
        CloseHandle(h);  // nothing started: replaced on the next round
        s.h = INVALID_HANDLE_VALUE;
      }
    }
  }

  static void Drop(Slot& s) {
    if (s.h == INVALID_HANDLE_VALUE) return;
    if (!s.connected) {
      // The wait may have been started by another thread (the first instances are armed by
      // the thread that joins the bus): CancelIoEx reaches it, CancelIo would not.
      CancelIoEx(s.h, &s.ov);
      WaitForSingleObject(s.ev, 5000);
    }
    CloseHandle(s.h);
    s.h = INVALID_HANDLE_VALUE;
    s.connected = false;
  }

  std::wstring name_;
  bool service_;
  HANDLE port_ = nullptr;
  std::mutex lock_;  // the slots and watched_: waiters take, readers hand connections back
  std::vector<std::unique_ptr<Slot>> slots_;
  std::map<ULONG_PTR, std::shared_ptr<PipeConnection>> watched_;
  std::map<StopWatch*, bool> stopWatches_;
  // Per peer, by the order they connected in: the connections whose first message has not been
  // reported yet, and the ones with a message held behind them.
  std::map<uint64_t, std::map<uint64_t, std::shared_ptr<PipeConnection>>> silent_;
  std::map<uint64_t, std::map<uint64_t, std::shared_ptr<PipeConnection>>> held_;
  std::unique_ptr<StopWatch> nextStop_;
  ULONG_PTR lastSerial_ = 0;
  bool stopped_ = false;
};

}  // namespace

namespace testing {
void OverrideServiceEndpointDir(const std::string&) {}
void OverrideUserEndpointDir(const std::string&) {}
void OverrideSilentLimit(uint32_t) {}  // pipes: each connection is an instance of its own
}  // namespace testing

StopSignal::StopSignal() { native_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
StopSignal::~StopSignal() {
  if (native_) CloseHandle(static_cast<HANDLE>(native_));
}
void StopSignal::Set() { SetEvent(static_cast<HANDLE>(native_)); }
void StopSignal::Reset() { ResetEvent(static_cast<HANDLE>(native_)); }
bool StopSignal::IsSet() const { return WaitForSingleObject(static_cast<HANDLE>(native_), 0) == WAIT_OBJECT_0; }
bool StopSignal::Sleep(uint32_t ms) const {
  return WaitForSingleObject(static_cast<HANDLE>(native_), ms) == WAIT_OBJECT_0;
}

bool WaitServicingMessages(const StopSignal& signal, uint32_t ms) {
  HANDLE h = StopHandle(signal);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Only sent messages are handled here (a message sent before the wait began included);
    // posted ones stay queued for the thread's own loop.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    DWORD r = MsgWaitForMultipleObjectsEx(1, &h, left > 0 ? static_cast<DWORD>(left) : 0, QS_SENDMESSAGE, 0);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_OBJECT_0 + 1) return false;
  }
}

std::string EndpointPath(const std::u16string& name) { return WideToUtf8(PipeName(name)); }

std::unique_ptr<BusListener> ListenEndpoint(const std::u16string& name) {
  std::wstring pipe = PipeName(name);
  // A name somebody already serves is not ours (also where the first-instance flag is not
  // enforced): a pipe that exists answers the wait with success or a time-out.
  if (WaitNamedPipeW(pipe.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
  // The first instance is ours alone: a squatter that made the name first makes this fail.
  const bool service = name == kServiceName;
  HANDLE first = CreateInstance(pipe, true, service);
  if (first == INVALID_HANDLE_VALUE) return nullptr;
  auto listener = std::make_unique<PipeListener>(pipe, first, service);
  if (!listener->ok()) return nullptr;
  return listener;
}

ConnectResult ConnectEndpoint(const std::u16string& name, uint32_t busyWaitMs, const StopSignal& stop,
                              std::unique_ptr<BusConnection>* out) {
  std::wstring pipe = PipeName(name);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyWaitMs);
  for (;;) {
    // Identification level only: the receiver may learn who we are but cannot act as us.
    HANDLE h = CreateFileW(pipe.c_str(), win::kPipeClientAccess, 0, win::KeptAttributes(win::Kept::kBus), OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        CloseHandle(h);
        return ConnectResult::kModeFailed;
      }
      // Who serves the name: its owner (see win::ServerMayTalk), not its process, which a
      // client may not be allowed to open.
      if (!win::ServerMayTalk(h)) {
        CloseHandle(h);
        return ConnectResult::kRefusedPeer;
      }
      HANDLE stopDup = nullptr;
      DuplicateHandle(GetCurrentProcess(), StopHandle(stop), GetCurrentProcess(), &stopDup, SYNCHRONIZE, FALSE, 0);
      // A send that does not wait for a busy endpoint still gives its write the usual time.
      out->reset(new PipeConnection(h, false, busyWaitMs ? busyWaitMs : kReplyWaitMs, stopDup));
      return ConnectResult::kConnected;
    }
    // A live endpoint always has an instance, connected or waiting: no such pipe means nobody
    // serves the name.
    if (GetLastError() != ERROR_PIPE_BUSY) return ConnectResult::kNoEndpoint;
    // Every instance is busy: wait for one in short slices (a stop must be seen), then try
    // again whatever the wait said, since the free instance may go to another sender first.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return ConnectResult::kBusyTimeout;
    if (stop.IsSet()) return ConnectResult::kStopped;
    if (!WaitNamedPipeW(pipe.c_str(), static_cast<DWORD>(left < 50 ? left : 50))) stop.Sleep(5);
  }
}

}  // namespace zl::platform
