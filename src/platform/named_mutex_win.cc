#include "platform/named_mutex.h"

#include <windows.h>

#include "platform/bus_security_win.h"

namespace zl::platform {

namespace {

class WinNamedMutex : public NamedMutex {
 public:
  explicit WinNamedMutex(HANDLE h) : h_(h) {}
  ~WinNamedMutex() override { CloseHandle(h_); }

  MutexWait Lock(uint32_t timeoutMs) override {
    DWORD r = WaitForSingleObject(h_, timeoutMs);
    if (r == WAIT_OBJECT_0) return MutexWait::kAcquired;
    if (r == WAIT_ABANDONED) return MutexWait::kAbandoned;  // owned all the same
    error_ = static_cast<int32_t>(GetLastError());
    return r == WAIT_TIMEOUT ? MutexWait::kTimeout : MutexWait::kFailed;
  }

  bool Unlock() override {
    if (ReleaseMutex(h_)) return true;
    error_ = static_cast<int32_t>(GetLastError());
    return false;
  }

  int32_t LastError() const override { return error_; }

 private:
  HANDLE h_;
  int32_t error_ = 0;
};

}  // namespace

std::unique_ptr<NamedMutex> OpenNamedMutex(const std::u16string& name, int32_t* error) {
  std::wstring w(name.begin(), name.end());
  HANDLE h = CreateMutexW(win::KeptAttributes(win::Kept::kBus), FALSE, w.c_str());
  if (!h) {
    *error = static_cast<int32_t>(GetLastError());
    return nullptr;
  }
  return std::make_unique<WinNamedMutex>(h);
}

}  // namespace zl::platform
