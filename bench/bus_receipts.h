// Counts the messages the benchmark's own participant receives, so a run can wait for its
// answers without polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "zlxpcom.h"

namespace zl::bench {

class Receipts {
 public:
  // The participant's raw-message callback.
  static bool OnRaw(const zl_wchar*, uint32_t, void*, uint32_t*) {
    Receipts& r = Get();
    std::lock_guard<std::mutex> g(r.lock_);
    ++r.received_;
    r.cv_.notify_all();
    return true;
  }

  static uint64_t Count() {
    Receipts& r = Get();
    std::lock_guard<std::mutex> g(r.lock_);
    return r.received_;
  }

  // True once |target| messages have arrived, false after |limit|.
  static bool WaitFor(uint64_t target, std::chrono::seconds limit) {
    Receipts& r = Get();
    std::unique_lock<std::mutex> g(r.lock_);
    return r.cv_.wait_for(g, limit, [&] { return r.received_ >= target; });
  }

 private:
  static Receipts& Get() {
    static Receipts r;
    return r;
  }

  std::mutex lock_;
  std::condition_variable cv_;
  uint64_t received_ = 0;
};

}  // namespace zl::bench
