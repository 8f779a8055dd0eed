#include "bus/task_pool.h"

#include <new>

#include "bus/bus_state.h"

namespace zl::bus {

TaskPool::TaskPool(size_t maxThreads, uint32_t idleMs) : maxThreads_(maxThreads), idle_(idleMs) {
  RegisterStopListener([this](StopEvent event) {
    if (event == StopEvent::kForked) ForgetThreads();
    else if (event != StopEvent::kClosing) StopRequested(event == StopEvent::kStopping);
  });
}

bool TaskPool::Post(Task task) { return Enqueue(std::move(task), nullptr); }

bool TaskPool::PostDelayed(uint32_t delayMs, Task task) {
  Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
  return Enqueue(std::move(task), &due);
}

bool TaskPool::Enqueue(Task task, const Clock::time_point* due) {
  std::unique_lock<std::mutex> g(lock_);
  if (stopping_) return false;
  if (due) later_.emplace(*due, std::move(task));
  else ready_.push_back(std::move(task));
  // A thread without work that has not been woken yet takes it; otherwise one more starts, so
  // a task never waits behind callbacks that block (nothing would look at the queue again until
  // the next task arrives).
  if (idleThreads_ > wakeups_ || threads_ >= maxThreads_) {
    if (idleThreads_ > wakeups_) ++wakeups_;
    wake_.notify_one();
    return true;
  }
  ++threads_;
  uint64_t generation = StopGeneration();
  g.unlock();
  if (StartBusThread([this, generation]() { Run(generation); })) return true;
  g.lock();
  --threads_;
  if (threads_ > 0) return true;  // a running thread takes it
  // Nobody will run it: the caller learns so.
  if (due) {
    for (auto it = later_.begin(); it != later_.end(); ++it)
      if (it->first == *due) {
        later_.erase(it);
        break;
      }
  } else if (!ready_.empty()) {
    ready_.pop_back();
  }
  return false;
}

bool TaskPool::RunHereIfIdle(const Task& task) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_ || running_ > 0 || !ready_.empty() || (!later_.empty() && later_.begin()->first <= Clock::now()))
      return false;
    ++running_;
  }
  struct Done {
    TaskPool* pool;
    ~Done() {
      std::lock_guard<std::mutex> g(pool->lock_);
      --pool->running_;
      if (!pool->ready_.empty()) pool->wake_.notify_all();
    }
  } done{this};
  task();
  return true;
}

void TaskPool::StopRequested(bool stopping) {
  std::deque<Task> dropped;
  std::multimap<Clock::time_point, Task> droppedLater;
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = stopping;
    wakeups_ = 0;
    if (stopping) {
      dropped.swap(ready_);
      droppedLater.swap(later_);
    }
    wake_.notify_all();
  }
  // The tasks' own state (texts, connections) goes here, outside the lock.
}

void TaskPool::ForgetThreads() {
  // Only the forking thread exists in the child: the lock is made anew (a parent's thread may
  // have held it), and the queued tasks are let go unrun and undestroyed (they hold the parent's
  // endpoint, whose end would remove the parent's socket).
  new (&lock_) std::mutex();
  new (&wake_) std::condition_variable();
  new (&ready_) std::deque<Task>();
  new (&later_) std::multimap<Clock::time_point, Task>();
  threads_ = idleThreads_ = running_ = wakeups_ = 0;
  stopping_ = false;
}

void TaskPool::Run(uint64_t generation) {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    // A thread that lived through a stop ends: the stop waited for it, or it ran the stopping
    // host callback and the next stop could not know of it.
    if (stopping_ || generation != StopGeneration()) break;
    Clock::time_point now = Clock::now();
    if (!later_.empty() && later_.begin()->first <= now) {
      ready_.push_back(std::move(later_.begin()->second));
      later_.erase(later_.begin());
    }
    if (!ready_.empty() && running_ < maxThreads_) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      ++running_;
      g.unlock();
      task();
      task = nullptr;
      g.lock();
      --running_;
      continue;
    }
    Clock::time_point until = now + idle_;
    if (!later_.empty() && later_.begin()->first < until) until = later_.begin()->first;
    ++idleThreads_;
    std::cv_status r = wake_.wait_until(g, until);
    --idleThreads_;
    if (wakeups_ > 0) --wakeups_;
    if (r == std::cv_status::timeout && ready_.empty() && later_.empty() && Clock::now() >= now + idle_) break;
  }
  --threads_;
}

}  // namespace zl::bus
