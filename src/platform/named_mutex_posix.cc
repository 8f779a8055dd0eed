#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/ipc_names_posix.h"

namespace zl::platform {

using posix::Flock;
using posix::Linked;
using posix::UnlinkIfUnused;

namespace {

struct SharedLock {
  pthread_mutex_t mutex;
  std::atomic<uint32_t> ready;  // 1 once the creator has initialised the mutex
};

class PosixNamedMutex : public NamedMutex {
 public:
  PosixNamedMutex(SharedLock* lock, int fd, std::string path) : lock_(lock), fd_(fd), path_(std::move(path)) {}
  // The last user removes the object, as Windows does with a mutex's last handle.
  ~PosixNamedMutex() override {
    munmap(lock_, sizeof(SharedLock));
    UnlinkIfUnused(fd_, path_);
    close(fd_);
  }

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
  int fd_;  // kept open with a shared hold: it tells others the lock is in use
  std::string path_;
  int32_t error_ = 0;
};

void InitLock(SharedLock* lock) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);  // re-entrant for its owner
  pthread_mutex_init(&lock->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  lock->ready.store(1, std::memory_order_release);
}

// Opens and unlinks race only with each other and a creator needs a moment to set the lock
// up, so a bounded number of short rounds settles it.
constexpr int kOpenRounds = 300;

}  // namespace

// Every process that uses the lock keeps its descriptor open with a shared flock (the kernel
// drops it with the process, also when it is killed). An object nobody holds is left over: by
// a last user that was killed, or by a creator killed before it had set the lock up. It is
// unlinked and made afresh, so such a leftover never blocks the bus. An object that somebody
// holds is never unlinked, so there are never two live locks for one name.
std::unique_ptr<NamedMutex> OpenNamedMutex(const std::u16string& name, int32_t* error) {
  std::string path = "/zl-" + std::to_string(geteuid()) + "-M-" + posix::Escape(name);
  if (path.size() > 250) path = "/zl-" + std::to_string(geteuid()) + "-M-" + posix::ShortHash(name);
  *error = 0;
  for (int round = 0; round < kOpenRounds; ++round) {
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Held before it is sized, so nobody takes the new object for a leftover.
      if (Flock(fd, LOCK_SH) != 0 || !Linked(fd)) {
        close(fd);
        continue;
      }
      void* p = MAP_FAILED;
      if (ftruncate(fd, sizeof(SharedLock)) == 0)
        p = mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) {
        *error = errno;
        shm_unlink(path.c_str());
        close(fd);
        return nullptr;
      }
      InitLock(static_cast<SharedLock*>(p));
      return std::make_unique<PosixNamedMutex>(static_cast<SharedLock*>(p), fd, path);
    }
    if (errno != EEXIST) {
      *error = errno;
      return nullptr;
    }
    fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // its last user removed it meanwhile
      *error = errno;
      return nullptr;
    }
    // Another user's object under our name is refused (nobody else can hold our lock).
    if (!posix::PrivateTo(fd, geteuid(), 0)) {
      close(fd);
      *error = EACCES;
      return nullptr;
    }
    if (UnlinkIfUnused(fd, path) || Flock(fd, LOCK_SH) != 0 || !Linked(fd)) {
      close(fd);
      continue;
    }
    void* p = MAP_FAILED;
    if (posix::PrivateTo(fd, geteuid(), sizeof(SharedLock)))
      p = mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED && static_cast<SharedLock*>(p)->ready.load(std::memory_order_acquire) == 1)
      return std::make_unique<PosixNamedMutex>(static_cast<SharedLock*>(p), fd, path);
    // Its creator is still setting it up (or died doing so: once nobody holds it, a later
    // round removes it). Let go and look again shortly.
    if (p != MAP_FAILED) munmap(p, sizeof(SharedLock));
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = ETIMEDOUT;
  return nullptr;
}

// The service's tables are handed to their users (shared_memory_posix.cc); the lock is per user.
bool GrantNamedMutex(const std::u16string&) { return true; }

}  // namespace zl::platform
