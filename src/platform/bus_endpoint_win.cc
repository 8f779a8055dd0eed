// Message-mode named pipes "\\.\pipe\<name>" with overlapped I/O, so every wait also watches
// the stop event and bus threads end without being terminated.
#include "platform/bus_endpoint.h"

#include <windows.h>

#include <chrono>

#include "platform/bus_security_win.h"
#include "platform/wide_path_win.h"

namespace zl::platform {

namespace {

constexpr DWORD kBufferSize = 4096;
#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif

std::wstring PipeName(const std::u16string& name) { return L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end()); }

HANDLE StopHandle(const StopSignal& s) { return static_cast<HANDLE>(s.native()); }

// Waits for an overlapped operation or the stop event. True when the operation finished.
bool WaitIo(HANDLE h, OVERLAPPED* ov, const StopSignal& stop, bool* stopped) {
  HANDLE waits[2] = {ov->hEvent, StopHandle(stop)};
  DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (r == WAIT_OBJECT_0) return true;
  CancelIo(h);
  DWORD n;
  GetOverlappedResult(h, ov, &n, TRUE);  // the cancelled operation has let go of the buffer
  *stopped = r == WAIT_OBJECT_0 + 1;
  return false;
}

class PipeConnection : public BusConnection {
 public:
  PipeConnection(HANDLE h, bool server) : h_(h), server_(server) { ev_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~PipeConnection() override {
    Close();
    if (ev_) CloseHandle(ev_);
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
      if (!WaitIo(h_, &ov, stop, &stopped)) return stopped ? ReadResult::kStopped : ReadResult::kFailed;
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
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h_, &ov, &w, TRUE);
    return ok && w == n;
  }

  bool Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    // No flush: it would wait for a peer that may never read.
    if (server_) DisconnectNamedPipe(h_);
    bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
  bool server_;
  HANDLE ev_ = nullptr;
};

HANDLE CreateInstance(const std::wstring& name, bool first) {
  win::Security sec;
  win::PipeSecurity(&sec);
  DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
  HANDLE h = CreateNamedPipeW(name.c_str(), open, mode | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
                              kBufferSize, kBufferSize, 0, sec.attributes());
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)  // systems without the flag
    h = CreateNamedPipeW(name.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0,
                         sec.attributes());
  return h;
}

class PipeListener : public BusListener {
 public:
  PipeListener(std::wstring name, HANDLE first) : name_(std::move(name)), next_(first) {
    ev_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~PipeListener() override {
    if (next_ != INVALID_HANDLE_VALUE) CloseHandle(next_);
    if (ev_) CloseHandle(ev_);
  }

  AcceptResult Accept(const StopSignal& stop, std::unique_ptr<BusConnection>* out) override {
    if (next_ == INVALID_HANDLE_VALUE) next_ = CreateInstance(name_, false);
    if (next_ == INVALID_HANDLE_VALUE) return AcceptResult::kFailed;
    OVERLAPPED ov = {};
    ov.hEvent = ev_;
    ResetEvent(ev_);
    BOOL ok = ConnectNamedPipe(next_, &ov);
    DWORD err = ok ? 0 : GetLastError();
    if (!ok && err == ERROR_IO_PENDING) {
      bool stopped = false;
      if (!WaitIo(next_, &ov, stop, &stopped)) {
        CloseHandle(next_);
        next_ = INVALID_HANDLE_VALUE;
        return stopped ? AcceptResult::kStopped : AcceptResult::kFailed;
      }
      DWORD n;
      ok = GetOverlappedResult(next_, &ov, &n, FALSE);
      err = ok ? 0 : GetLastError();
    }
    HANDLE h = next_;
    next_ = INVALID_HANDLE_VALUE;
    if (!ok && err != ERROR_PIPE_CONNECTED) {
      CloseHandle(h);
      return AcceptResult::kFailed;
    }
    // Only our own user's processes and SYSTEM may talk to us.
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(h, &pid) || !win::ProcessIsOursOrSystem(pid)) {
      DisconnectNamedPipe(h);
      CloseHandle(h);
      return AcceptResult::kRefusedPeer;
    }
    out->reset(new PipeConnection(h, true));
    return AcceptResult::kConnected;
  }

 private:
  std::wstring name_;
  HANDLE next_;
  HANDLE ev_ = nullptr;
};

}  // namespace

namespace testing {
void OverrideServiceEndpointDir(const std::string&) {}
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

std::string EndpointPath(const std::u16string& name) { return WideToUtf8(PipeName(name)); }

std::unique_ptr<BusListener> ListenEndpoint(const std::u16string& name) {
  std::wstring pipe = PipeName(name);
  // A name somebody already serves is not ours (also where the first-instance flag is not
  // enforced): a pipe that exists answers the wait with success or a time-out.
  if (WaitNamedPipeW(pipe.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
  // The first instance is ours alone: a squatter that made the name first makes this fail.
  HANDLE first = CreateInstance(pipe, true);
  if (first == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<PipeListener>(pipe, first);
}

ConnectResult ConnectEndpoint(const std::u16string& name, uint32_t busyWaitMs, const StopSignal& stop,
                              std::unique_ptr<BusConnection>* out) {
  std::wstring pipe = PipeName(name);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyWaitMs);
  for (;;) {
    win::Security sec;
    win::BusSecurity(&sec);
    // Identification level only: the receiver may learn who we are but cannot act as us.
    HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, sec.attributes(), OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        CloseHandle(h);
        return ConnectResult::kModeFailed;
      }
      ULONG pid = 0;
      if (!GetNamedPipeServerProcessId(h, &pid) || !win::ProcessIsOursOrSystem(pid)) {
        CloseHandle(h);
        return ConnectResult::kRefusedPeer;
      }
      out->reset(new PipeConnection(h, false));
      return ConnectResult::kConnected;
    }
    if (GetLastError() != ERROR_PIPE_BUSY) return ConnectResult::kNoEndpoint;
    // Every instance is busy: wait for one, in slices so a stop is seen.
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return ConnectResult::kBusyTimeout;
      if (stop.IsSet()) return ConnectResult::kStopped;
      if (WaitNamedPipeW(pipe.c_str(), static_cast<DWORD>(left < 100 ? left : 100))) break;
    }
  }
}

}  // namespace zl::platform
