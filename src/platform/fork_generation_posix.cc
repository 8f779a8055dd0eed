#include "platform/fork_generation.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace zl::platform {

namespace {

std::atomic<uint64_t> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

uint64_t ForkGeneration() {
  // Registered on first use: a cache asks before it fills, so no fork that matters comes earlier.
  static const bool counting = pthread_atfork(nullptr, nullptr, &CountFork) == 0;
  // The fork count survives a reused process id; the process id covers a child made without
  // the handler running (a raw clone) or a failed registration.
  uint64_t pid = static_cast<uint64_t>(getpid());
  return counting ? g_forks.load(std::memory_order_relaxed) << 32 | pid : pid;
}

}  // namespace zl::platform
