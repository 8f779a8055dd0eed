// Message-mode named pipes "\\.\pipe\<name>" with overlapped I/O, so every wait also watches
// the stop event and bus threads end without being terminated.
#include "platform/bus_endpoint.h"

#include <windows.h>

#include <chrono>
#include <vector>

#include "platform/bus_security_win.h"
#include "platform/wide_path_win.h"

namespace zl::platform {

namespace {

constexpr DWORD kBufferSize = 4096;
const char16_t kServiceName[] = u"ASOGLOBALSERVICE";
#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif

std::wstring PipeName(const std::u16string& name) { return L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end()); }

HANDLE StopHandle(const StopSignal& s) { return static_cast<HANDLE>(s.native()); }

// Waits for an overlapped operation or the stop event. True when the operation finished.
bool WaitIo(HANDLE h, OVERLAPPED* ov, HANDLE stop, bool* stopped) {
  HANDLE waits[2] = {ov->hEvent, stop};
  DWORD r = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, INFINITE);
  if (r == WAIT_OBJECT_0) return true;
  CancelIoEx(h, ov);
  WaitForSingleObject(ov->hEvent, 5000);  // the cancelled operation lets go of the buffer
  *stopped = r == WAIT_OBJECT_0 + 1;
  return false;
}

// FlushFileBuffers has no overlapped form and blocks until the peer has read everything; a
// peer that never reads would hold the thread. While it runs, a thread-pool wait on the stop
// event stands by to cancel it (CancelSynchronousIo) from outside.
struct FlushCanceller {
  HANDLE thread = nullptr;
  static void CALLBACK OnStop(void* self, BOOLEAN) { CancelSynchronousIo(static_cast<FlushCanceller*>(self)->thread); }
};

void CancellableFlush(HANDLE h, HANDLE stop) {
  if (!stop) {
    FlushFileBuffers(h);
    return;
  }
  if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;  // stopping: no time for the peer
  FlushCanceller c;
  HANDLE wait = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &c.thread, 0, FALSE,
                       DUPLICATE_SAME_ACCESS) ||
      !RegisterWaitForSingleObject(&wait, stop, &FlushCanceller::OnStop, &c, INFINITE,
                                   WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
    if (c.thread) CloseHandle(c.thread);
    return;  // no way to stop it: close without waiting for the peer rather than risk a hang
  }
  // A stop that came just before the wait was registered still fires the callback, which then
  // cancels the flush below or finds nothing to cancel.
  FlushFileBuffers(h);
  UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);  // the callback has finished with |c|
  CloseHandle(c.thread);
}

class PipeConnection : public BusConnection {
 public:
  // |stop|: the caller's stop event, duplicated, so writes and the closing flush of a sender
  // end when the bus stops (null: they wait for the peer).
  PipeConnection(HANDLE h, bool server, HANDLE stop = nullptr) : h_(h), server_(server), stop_(stop) {
    ev_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~PipeConnection() override {
    Close();
    if (ev_) CloseHandle(ev_);
    if (stop_) CloseHandle(stop_);
  }

  ReadResult Read(void* buffer, size_t capacity, size_t* got, const StopSignal& stop) override {
    *got = 0;
    OVERLAPPED ov = {};
    ov.hEvent = ev_;
    ResetEvent(ev_);
    DWORD n = 0;
    BOOL ok = ReadFile(h_, buffer, static_cast<DWORD>(capacity), &n, &ov);
    DWORD err = ok ? 0 : GetLastError();
    if (!ok && err == ERROR_IO_PENDING) {
      bool stopped = false;
      if (!WaitIo(h_, &ov, StopHandle(stop), &stopped)) return stopped ? ReadResult::kStopped : ReadResult::kFailed;
      ok = GetOverlappedResult(h_, &ov, &n, FALSE);
      err = ok ? 0 : GetLastError();
    }
    if (!ok && err == ERROR_MORE_DATA) return ReadResult::kTooLong;
    if (!ok) return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED ? ReadResult::kClosed : ReadResult::kFailed;
    if (n == 0) return ReadResult::kClosed;
    *got = n;
    return ReadResult::kMessage;
  }

  bool Write(const void* data, size_t n) override {
    OVERLAPPED ov = {};
    ov.hEvent = ev_;
    ResetEvent(ev_);
    DWORD w = 0;
    BOOL ok = WriteFile(h_, data, static_cast<DWORD>(n), &w, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      bool stopped = false;
      ok = WaitIo(h_, &ov, stop_, &stopped) && GetOverlappedResult(h_, &ov, &w, FALSE);
    }
    return ok && w == n;
  }

  bool Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    // The sender waits until the receiver has read what it wrote: closing first may drop the
    // message on some systems (seen under Wine with many senders). The server side does not
    // flush: it would wait for a peer that may never read; the sender's flush ends when the bus
    // stops.
    if (server_) DisconnectNamedPipe(h_);
    else CancellableFlush(h_, stop_);
    bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
  bool server_;
  HANDLE stop_;
  HANDLE ev_ = nullptr;
};

HANDLE CreateInstance(const std::wstring& name, bool first, bool service) {
  win::Security sec;
  win::PipeSecurity(&sec, service);
  DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
  HANDLE h = CreateNamedPipeW(name.c_str(), open, mode | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
                              kBufferSize, kBufferSize, 0, sec.attributes());
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)  // systems without the flag
    h = CreateNamedPipeW(name.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0,
                         sec.attributes());
  return h;
}

// Several instances wait for clients at once, so a burst of senders finds a free one (some
// systems answer "no such pipe" rather than "busy" while none is listening).
class PipeListener : public BusListener {
 public:
  static constexpr size_t kPending = 8;

  PipeListener(std::wstring name, HANDLE first, bool service) : name_(std::move(name)), service_(service) {
    slots_.resize(kPending);
    for (size_t i = 0; i < kPending; ++i) {
      slots_[i].ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      Arm(i, i == 0 ? first : CreateInstance(name_, false, service_));
    }
  }
  ~PipeListener() override {
    for (auto& s : slots_) {
      Drop(s);
      if (s.ev) CloseHandle(s.ev);
    }
  }

  AcceptResult Accept(const StopSignal& stop, std::unique_ptr<BusConnection>* out) override {
    for (;;) {
      std::vector<HANDLE> waits;
      std::vector<size_t> which;
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].h == INVALID_HANDLE_VALUE) Arm(i, CreateInstance(name_, false, service_));
        if (slots_[i].h == INVALID_HANDLE_VALUE) continue;
        if (slots_[i].ready) return Take(i, out);
        waits.push_back(slots_[i].ev);
        which.push_back(i);
      }
      if (waits.empty()) return AcceptResult::kFailed;
      waits.push_back(StopHandle(stop));
      DWORD r = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 + waits.size() - 1) {
        for (auto& s : slots_) Drop(s);
        return AcceptResult::kStopped;
      }
      if (r >= WAIT_OBJECT_0 + which.size()) return AcceptResult::kFailed;
      Slot& s = slots_[which[r - WAIT_OBJECT_0]];
      DWORD n;
      if (GetOverlappedResult(s.h, &s.ov, &n, FALSE)) {
        s.ready = true;
      } else {
        Drop(s);  // a failed wait: the instance is replaced on the next round
      }
    }
  }

 private:
  struct Slot {
    HANDLE h = INVALID_HANDLE_VALUE;
    HANDLE ev = nullptr;
    OVERLAPPED ov = {};
    bool ready = false;
  };

  void Arm(size_t i, HANDLE h) {
    Slot& s = slots_[i];
    s.h = h;
    s.ready = false;
    if (h == INVALID_HANDLE_VALUE) return;
    s.ov = OVERLAPPED{};
    s.ov.hEvent = s.ev;
    ResetEvent(s.ev);
    if (ConnectNamedPipe(h, &s.ov)) {
      s.ready = true;
    } else {
      DWORD err = GetLastError();
      if (err == ERROR_PIPE_CONNECTED) s.ready = true;
      else if (err != ERROR_IO_PENDING) Drop(s);
    }
  }

  static void Drop(Slot& s) {
    if (s.h == INVALID_HANDLE_VALUE) return;
    if (!s.ready) {
      // The wait may have been started by another thread (the first instances are armed by
      // the thread that joins the bus): CancelIoEx reaches it, CancelIo would not.
      CancelIoEx(s.h, &s.ov);
      WaitForSingleObject(s.ev, 5000);
    }
    CloseHandle(s.h);
    s.h = INVALID_HANDLE_VALUE;
    s.ready = false;
  }

  AcceptResult Take(size_t i, std::unique_ptr<BusConnection>* out) {
    HANDLE h = slots_[i].h;
    slots_[i].h = INVALID_HANDLE_VALUE;
    slots_[i].ready = false;
    Arm(i, CreateInstance(name_, false, service_));  // a replacement waits before this one is served
    // Only our own user's processes and SYSTEM may talk to us (the service: also the console
    // session's user).
    ULONG pid = 0;
    if (GetNamedPipeClientProcessId(h, &pid) && !win::ProcessMayTalk(pid)) {
      DisconnectNamedPipe(h);
      CloseHandle(h);
      return AcceptResult::kRefusedPeer;
    }
    out->reset(new PipeConnection(h, true));
    return AcceptResult::kConnected;
  }

  std::wstring name_;
  bool service_;
  std::vector<Slot> slots_;
};

}  // namespace

namespace testing {
void OverrideServiceEndpointDir(const std::string&) {}
void OverrideUserEndpointDir(const std::string&) {}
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
  return std::make_unique<PipeListener>(pipe, first, service);
}

ConnectResult ConnectEndpoint(const std::u16string& name, uint32_t busyWaitMs, const StopSignal& stop,
                              std::unique_ptr<BusConnection>* out) {
  std::wstring pipe = PipeName(name);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyWaitMs);
  int notFound = 0;
  for (;;) {
    win::Security sec;
    win::BusSecurity(&sec);
    // Identification level only: the receiver may learn who we are but cannot act as us.
    HANDLE h = CreateFileW(pipe.c_str(), win::kPipeClientAccess, 0, sec.attributes(), OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        CloseHandle(h);
        return ConnectResult::kModeFailed;
      }
      ULONG pid = 0;
      if (GetNamedPipeServerProcessId(h, &pid) && !win::ProcessMayTalk(pid)) {
        CloseHandle(h);
        return ConnectResult::kRefusedPeer;
      }
      HANDLE stopDup = nullptr;
      DuplicateHandle(GetCurrentProcess(), StopHandle(stop), GetCurrentProcess(), &stopDup, SYNCHRONIZE, FALSE, 0);
      out->reset(new PipeConnection(h, false, stopDup));
      return ConnectResult::kConnected;
    }
    DWORD err = GetLastError();
    // Under load some systems (Wine) briefly answer "no such pipe" for a live pipe whose
    // instances are all taken: a name that is really gone costs two short retries.
    if (err == ERROR_FILE_NOT_FOUND && ++notFound <= 2) {
      if (stop.Sleep(10)) return ConnectResult::kStopped;
      continue;
    }
    if (err != ERROR_PIPE_BUSY) return ConnectResult::kNoEndpoint;
    // Every instance is busy: wait for one in short slices (a stop must be seen), then try
    // again whatever the wait said, since the free instance may go to another sender first.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return ConnectResult::kBusyTimeout;
    if (stop.IsSet()) return ConnectResult::kStopped;
    if (!WaitNamedPipeW(pipe.c_str(), static_cast<DWORD>(left < 50 ? left : 50))) stop.Sleep(5);
  }
}

}  // namespace zl::platform
