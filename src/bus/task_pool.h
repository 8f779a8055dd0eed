// Bus threads that stay: a queue of tasks served by threads that start when work arrives and no
// thread is free, and end after a while without work. A bus stop empties the queue and ends
// every thread of the pool (each is an ordinary bus thread, so a stop waits for it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace zl::bus {

class TaskPool {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  // |maxThreads| 1 runs the tasks one after another in the order they came; |idleMs|: how long
  // a thread without work stays. A thread starts whenever work waits and none is free, up to
  // |maxThreads|.
  TaskPool(size_t maxThreads, uint32_t idleMs);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False when the task was dropped (the bus is stopping, or no thread could start while none
  // runs).
  bool Post(Task task);
  // Runs |task| once |delayMs| have passed; later tasks do not wait for it.
  bool PostDelayed(uint32_t delayMs, Task task);

  // Runs |task| on the calling thread when nothing waits in the pool and no task runs, keeping
  // the pool's threads off meanwhile (a pool of one thread stays in order); false, without
  // running it, otherwise.
  bool RunHereIfIdle(const Task& task);

  // Called by the bus stop (see bus_state.h).
  void StopRequested(bool stopping);
  // In a child made by fork(): no thread of the pool exists there.
  void ForgetThreads();

 private:
  bool Enqueue(Task task, const Clock::time_point* due);
  void Run(uint64_t generation);

  const size_t maxThreads_;
  const std::chrono::milliseconds idle_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> ready_;
  std::multimap<Clock::time_point, Task> later_;
  size_t threads_ = 0;
  size_t idleThreads_ = 0;
  size_t running_ = 0;  // tasks running now, on the pool's threads or a caller's
  size_t wakeups_ = 0;  // idle threads already woken for a task
  bool stopping_ = false;
};

}  // namespace zl::bus
