#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/ipc_names_posix.h"

namespace zl::platform {

namespace {

struct SharedLock {
  pthread_mutex_t mutex;
  std::atomic<uint32_t> ready;  // 1 once the creator has initialised the mutex
};

class PosixNamedMutex : public NamedMutex {
 public:
  explicit PosixNamedMutex(SharedLock* lock) : lock_(lock) {}
  ~PosixNamedMutex() override { munmap(lock_, sizeof(SharedLock)); }

  MutexWait Lock(uint32_t timeoutMs) override {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) deadline.tv_sec += 1, deadline.tv_nsec -= 1000000000L;
    int rc = pthread_mutex_timedlock(&lock_->mutex, &deadline);
    if (rc == 0) return MutexWait::kAcquired;
    if (rc == EOWNERDEAD) {
      // The holder died: the lock is ours and the state it guarded is used as it is.
      pthread_mutex_consistent(&lock_->mutex);
      return MutexWait::kAbandoned;
    }
    error_ = rc;
    return rc == ETIMEDOUT ? MutexWait::kTimeout : MutexWait::kFailed;
  }

  bool Unlock() override {
    int rc = pthread_mutex_unlock(&lock_->mutex);
    if (rc != 0) error_ = rc;
    return rc == 0;
  }

  int32_t LastError() const override { return error_; }

 private:
  SharedLock* lock_;
  int32_t error_ = 0;
};

}  // namespace

std::unique_ptr<NamedMutex> OpenNamedMutex(const std::u16string& name, int32_t* error) {
  std::string path = "/zl-" + std::to_string(geteuid()) + "-M-" + posix::Escape(name);
  if (path.size() > 250) path = "/zl-" + std::to_string(geteuid()) + "-M-" + posix::ShortHash(name);
  bool created = true;
  int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  if (created && ftruncate(fd, sizeof(SharedLock)) != 0) {
    *error = errno;
    close(fd);
    shm_unlink(path.c_str());
    return nullptr;
  }
  // Another user's object under our name is refused (nobody else can hold our lock).
  for (int i = 0; !created && !posix::PrivateTo(fd, geteuid(), sizeof(SharedLock)); ++i) {
    if (i == 100) {
      *error = EACCES;
      close(fd);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the creator is sizing it
  }
  void* p = mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    *error = errno;
    return nullptr;
  }
  auto* lock = static_cast<SharedLock*>(p);
  if (created) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);  // re-entrant for its owner
    pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    lock->ready.store(1, std::memory_order_release);
  } else {
    for (int i = 0; lock->ready.load(std::memory_order_acquire) != 1; ++i) {
      if (i == 300) {
        *error = ETIMEDOUT;
        munmap(p, sizeof(SharedLock));
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return std::make_unique<PosixNamedMutex>(lock);
}

}  // namespace zl::platform
