// SOCK_SEQPACKET unix sockets: connection oriented like a pipe, message boundaries like a
// message-mode pipe. Every wait polls the stop signal's eventfd beside the socket.
#include "platform/bus_endpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ipc_names_posix.h"
#include "platform/session_identity.h"

namespace zl::platform {

namespace {

std::mutex g_dirLock;
std::string g_serviceDirOverride;
std::string g_userDirOverride;

// A writer that never reads (a reply's reader, or a receiver whose queue is full) is waited for
// this long at most, and never past the stop.
constexpr int kWriteLimitMs = 5000;
// What one sending process may hold open at a receiver without a message: connections beyond
// this many are closed at once, and each is closed after this long without a message.
constexpr int kSilentPerPeer = 64;
constexpr uint32_t kSilentLimitMs = 10000;
std::atomic<uint32_t> g_silentLimitOverride{0};

uint32_t SilentLimitMs() {
  uint32_t o = g_silentLimitOverride.load();
  return o ? o : kSilentLimitMs;
}

int StopFd(const StopSignal& s) { return static_cast<int>(reinterpret_cast<intptr_t>(s.native())) - 1; }

// Makes |dir| (mode |mode|) when missing and checks that it is a real directory of |owner|
// that nobody else may write into.
bool EnsureDir(const std::string& dir, mode_t mode, uid_t owner) {
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner) return false;
  return (st.st_mode & 022) == 0;
}

std::string ServiceDir() {
  std::lock_guard<std::mutex> g(g_dirLock);
  return g_serviceDirOverride.empty() ? "/run/zlxpcom" : g_serviceDirOverride;
}

std::string OwnUserDir(uid_t uid) {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  std::string runtime = rt ? rt : "";
  // Every send asks: the answer is kept while the runtime folder's name stays the same.
  static std::mutex cacheLock;
  static std::string cachedRuntime, cachedDir;
  static uid_t cachedUid = static_cast<uid_t>(-1);
  {
    std::lock_guard<std::mutex> g(cacheLock);
    if (cachedUid == uid && cachedRuntime == runtime && !cachedDir.empty()) return cachedDir;
  }
  struct stat st;
  std::string dir = !runtime.empty() && stat(rt, &st) == 0 && st.st_uid == uid ? runtime + "/zlxpcom-bus"
                                                                               : "/tmp/zlxpcom-" + std::to_string(uid);
  std::lock_guard<std::mutex> g(cacheLock);
  cachedUid = uid, cachedRuntime = runtime, cachedDir = dir;
  return dir;
}

std::string UserDir(uid_t uid, uid_t euid) {
  if (uid == euid) return OwnUserDir(uid);
  {
    std::lock_guard<std::mutex> g(g_dirLock);
    if (!g_userDirOverride.empty()) return g_userDirOverride;
  }
  return "/run/user/" + std::to_string(uid) + "/zlxpcom-bus";
}

// IsSystemUser() for a caller whose effective user is already known: a send or an accept asks
// the kernel once and uses the answer for every check it makes.
bool IsSystemCaller(uid_t euid) {
  int o = testing::SystemUserOverride();
  return o >= 0 ? o == 1 : euid == 0;
}

// The user whose participants the caller talks to: its own, or for the service the user of the
// console session.
uid_t PeerUserOfService(uid_t euid) {
  int64_t u = SessionUser(ConsoleSessionId());
  return u >= 0 ? static_cast<uid_t>(u) : euid;
}

std::string DirFor(const std::u16string& name, uid_t euid) {
  if (name == kServiceName) return ServiceDir();
  return UserDir(IsSystemCaller(euid) && euid == 0 ? PeerUserOfService(euid) : euid, euid);
}

std::string PathFor(const std::u16string& name, uid_t euid) {
  std::string dir = DirFor(name, euid);
  std::string leaf = posix::Escape(name);
  if (dir.size() + 1 + leaf.size() >= sizeof(sockaddr_un{}.sun_path)) leaf = posix::ShortHash(name);
  return dir + "/" + leaf;
}

bool PeerAllowed(int fd, uid_t euid, pid_t* pid = nullptr) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (pid) *pid = cred.pid;
  if (cred.uid == euid || cred.uid == 0) return true;
  // The service serves the user of the console session.
  return IsSystemCaller(euid) && static_cast<int64_t>(cred.uid) == SessionUser(ConsoleSessionId());
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

class SocketConnection : public BusConnection {
 public:
  // |watched|: the connection came out of NextReady, whose endpoint waits for its messages, so
  // Read never waits on it.
  // |stop| ends a write that waits for the reader; it outlives the connection.
  SocketConnection(int fd, const StopSignal& stop, bool watched = false) : fd_(fd), watched_(watched), stop_(&stop) {}
  ~SocketConnection() override { Close(); }

  ReadResult Read(void* buffer, size_t capacity, size_t* got, const StopSignal& stop) override {
    *got = 0;
    for (;;) {
      // What is there already is read at once (a served connection usually has its message);
      // only an empty socket is waited on, beside the stop signal.
      // MSG_TRUNC makes recv answer the datagram's real length, so an oversized one shows.
      ssize_t n = recv(fd_, buffer, capacity, MSG_TRUNC | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (watched_) return ReadResult::kNotYet;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {StopFd(stop), POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0 && errno != EINTR) return ReadResult::kFailed;
        if (r > 0 && (fds[1].revents & POLLIN)) return ReadResult::kStopped;
        continue;
      }
      if (n < 0) return ReadResult::kFailed;
      if (n == 0) return ReadResult::kClosed;
      if (static_cast<size_t>(n) > capacity) return ReadResult::kTooLong;
      *got = static_cast<size_t>(n);
      return ReadResult::kMessage;
    }
  }

  // A sender's socket stays non-blocking from its connect: a full receiver is waited on here,
  // up to the write limit and never past the stop (a peer that never reads holds no thread).
  bool Write(const void* data, size_t n) override {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteLimitMs);
    for (;;) {
      ssize_t w = send(fd_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w >= 0) return w == static_cast<ssize_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p[2] = {{fd_, POLLOUT, 0}, {StopFd(*stop_), POLLIN, 0}};
      int r = poll(p, 2, static_cast<int>(left));
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && (p[1].revents & POLLIN)) return false;
    }
  }

  int fd() const { return fd_; }
  void WaitInRead() { watched_ = false; }

  uint64_t order = 0;  // its place among the listener's accepted connections
  uint64_t armed = 0;  // which of the listener's watches it is in now

  // What waits on the socket now: 1 a message, 0 its end (or a failure), -1 nothing yet.
  int Pending() const {
    char b;
    ssize_t n;
    do {
      n = recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return 1;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : 0;
  }

  bool Close() override {
    if (fd_ < 0) return true;
    shutdown(fd_, SHUT_RDWR);
    bool ok = close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
  bool watched_;
  const StopSignal* stop_;
};

// One epoll set holds the listening socket, the stop signal and every accepted connection that
// waits for its message, so a participant needs one thread to wait on all of them (idle
// connections cost no thread). Several threads may wait on the set at once: each wait takes one
// event, and the listening socket and the connections are one-shot, so every connection wakes
// exactly one of them and a thread that serves one never has to wake the next waiter.
class SocketListener : public BusListener {
 public:
  SocketListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN | EPOLLONESHOT;
    e.data.fd = fd_;
    if (ep_ >= 0 && epoll_ctl(ep_, EPOLL_CTL_ADD, fd_, &e) != 0) {
      close(ep_);
      ep_ = -1;
    }
  }
  ~SocketListener() override {
    watched_.clear();
    if (ep_ >= 0) close(ep_);
    close(fd_);
    unlink(path_.c_str());
  }
  bool ok() const { return ep_ >= 0; }

  AcceptResult NextReady(const StopSignal& stop, std::shared_ptr<BusConnection>* out) override {
    return Wait(stop, out, -1);
  }


  AcceptResult NextReadyFor(const StopSignal& stop, std::shared_ptr<BusConnection>* out, uint32_t ms) override {
    return Wait(stop, out, ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms));
  }

  bool CanWatch() const override { return true; }
  bool SharesWaits() const override { return true; }

  bool Watch(const std::shared_ptr<BusConnection>& conn) override {
    auto sock = std::static_pointer_cast<SocketConnection>(conn);
    switch (sock->Pending()) {
      case 1: return false;  // more is there already: the caller reads on
      case 0: sock->Close(); return true;
      default: break;
    }
    if (Arm(sock)) return true;
    sock->WaitInRead();  // the set cannot take it: its reader waits on it, as before
    return false;
  }

  AcceptResult Accept(const StopSignal& stop, std::unique_ptr<BusConnection>* out) override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {StopFd(stop), POLLIN, 0}};
      int r = poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return AcceptResult::kFailed;
      if (fds[1].revents & POLLIN) return AcceptResult::kStopped;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0 && (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)) continue;
      if (c < 0) return AcceptResult::kFailed;
      if (!PeerAllowed(c, geteuid())) {
        close(c);
        return AcceptResult::kRefusedPeer;
      }
      out->reset(new SocketConnection(c, stop));
      return AcceptResult::kConnected;
    }
  }

 private:
  // NextReady, giving up after |timeoutMs| (-1: never). A connection is given only when it is
  // its peer's turn (see PeerTurns); one whose peer is being served waits behind it.
  AcceptResult Wait(const StopSignal& stop, std::shared_ptr<BusConnection>* out, int timeoutMs) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!stopWatched_) {
        // Level-triggered: once set, it wakes every waiter and every later wait.
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = StopFd(stop);
        if (epoll_ctl(ep_, EPOLL_CTL_ADD, e.data.fd, &e) != 0) return AcceptResult::kFailed;
        stopWatched_ = true;
      }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      int waitMs = timeoutMs < 0 ? -1 : LeftMs(until);
      bool sweep = false;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (!silent_.empty()) {
          int toSweep = LeftMs(silent_.front().due);
          if (waitMs < 0 || toSweep <= waitMs) waitMs = toSweep, sweep = true;
        }
      }
      // One event per wait: a thread never holds events that another waiting thread could serve.
      epoll_event ev;
      int n = epoll_wait(ep_, &ev, 1, waitMs);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AcceptResult::kFailed;
      if (n == 0) {
        if (sweep) {
          CloseSilent();
          continue;
        }
        return AcceptResult::kTimedOut;
      }
      const int fd = ev.data.fd;
      if (fd == StopFd(stop)) return AcceptResult::kStopped;
      if (fd == fd_) {
        // Accepted, numbered and put in turn under the lock: the order of one peer's
        // connections is the order the kernel queued them in.
        std::lock_guard<std::mutex> g(lock_);
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        int err = errno;
        // The next connection goes to the next waiter (at once, when one is queued already).
        if (!RearmListener()) {
          if (c >= 0) close(c);
          return AcceptResult::kFailed;
        }
        if (c < 0) {
          if (err == EINTR || err == EAGAIN || err == ECONNABORTED) continue;
          return AcceptResult::kFailed;
        }
        pid_t pid = 0;
        if (!PeerAllowed(c, geteuid(), &pid)) {
          close(c);
          return AcceptResult::kRefusedPeer;
        }
        // The writer usually has written before we accept: the reader reads at once. A
        // connection with nothing yet is watched until it writes, counted against its peer's
        // share of silent connections (beyond which it is closed at once).
        auto conn = std::make_shared<SocketConnection>(c, stop, true);
        conn->peer = static_cast<uint64_t>(pid);
        conn->order = ++accepted_;
        if (conn->Pending() < 0) {
          auto held = silentOf_.find(conn->peer);
          if (held != silentOf_.end() && held->second >= kSilentPerPeer) continue;
          if (ArmLocked(conn)) continue;
          conn->WaitInRead();  // the set cannot take it: its reader waits on it
        }
        if (GiveInTurn(conn, out)) return AcceptResult::kConnected;
        continue;
      }
      std::lock_guard<std::mutex> g(lock_);
      std::shared_ptr<SocketConnection> conn = Unwatch(fd);
      if (!conn) continue;
      // Its reader finds the next message, or the writer's end (and closes it).
      if (GiveInTurn(conn, out)) return AcceptResult::kConnected;
    }
  }

  static int LeftMs(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
  }

  // Under lock_: takes |fd|'s connection out of the watched set (null when it is not there).
  std::shared_ptr<SocketConnection> Unwatch(int fd) {
    auto it = watched_.find(fd);
    if (it == watched_.end()) return nullptr;
    std::shared_ptr<SocketConnection> conn = std::move(it->second);
    watched_.erase(it);
    auto held = silentOf_.find(conn->peer);
    if (held != silentOf_.end() && --held->second <= 0) silentOf_.erase(held);
    return conn;
  }

  // Under lock_: puts |conn| in its peer's turn; true when a connection is the caller's to serve
  // (*out; it may have to AwaitTurn), false when all were set aside. A
  // connection of the same peer that came earlier and has its message by now (its wake-up may
  // still be on its way to another waiter) goes first: a sender writes one before it opens the
  // next, so that one was sent first.
  bool GiveInTurn(const std::shared_ptr<SocketConnection>& conn, std::shared_ptr<BusConnection>* out) {
    std::map<uint64_t, std::shared_ptr<SocketConnection>> earlier;
    if (silentOf_.count(conn->peer))
      for (auto& w : watched_)
        if (w.second->peer == conn->peer && w.second->order < conn->order && w.second->Pending() >= 0)
          earlier.emplace(w.second->order, w.second);
    bool mine = false;
    for (auto& e : earlier) {
      std::shared_ptr<SocketConnection> first = Unwatch(e.second->fd());
      if (first && turns_.Enter(first, mine) != PeerTurns::Entry::kParked) *out = std::move(first), mine = true;
    }
    if (turns_.Enter(conn, mine) != PeerTurns::Entry::kParked) *out = conn, mine = true;
    return mine;
  }

  // Under lock_ or not: closes the connections that have waited past the silent limit.
  void CloseSilent() {
    std::vector<std::shared_ptr<SocketConnection>> expired;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto now = std::chrono::steady_clock::now();
      while (!silent_.empty() && silent_.front().due <= now) {
        Silent s = silent_.front();
        silent_.pop_front();
        auto it = watched_.find(s.fd);
        if (it == watched_.end() || it->second->armed != s.armed) continue;
        expired.push_back(Unwatch(s.fd));
      }
    }
    for (auto& c : expired) c->Close();
  }

  bool RearmListener() {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLONESHOT;
    e.data.fd = fd_;
    return epoll_ctl(ep_, EPOLL_CTL_MOD, fd_, &e) == 0;
  }

  // Puts |conn| in the set until it has something to read (once: then it is taken out again),
  // for the silent limit at most.
  bool Arm(const std::shared_ptr<SocketConnection>& conn) {
    std::lock_guard<std::mutex> g(lock_);
    return ArmLocked(conn);
  }

  bool ArmLocked(const std::shared_ptr<SocketConnection>& conn) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    e.data.fd = conn->fd();
    watched_[conn->fd()] = conn;
    if (epoll_ctl(ep_, EPOLL_CTL_MOD, conn->fd(), &e) == 0 ||
        (errno == ENOENT && epoll_ctl(ep_, EPOLL_CTL_ADD, conn->fd(), &e) == 0)) {
      conn->armed = ++arms_;
      ++silentOf_[conn->peer];
      silent_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(SilentLimitMs()), conn->fd(),
                         conn->armed});
      return true;
    }
    watched_.erase(conn->fd());
    return false;
  }

  int fd_;
  std::string path_;
  int ep_ = -1;
  std::mutex lock_;  // all below: the waiting threads take, the readers hand back
  bool stopWatched_ = false;
  std::map<int, std::shared_ptr<SocketConnection>> watched_;
  std::map<uint64_t, int> silentOf_;  // watched connections per peer
  // When each watched connection's silent limit runs out, in the order they were watched.
  struct Silent {
    std::chrono::steady_clock::time_point due;
    int fd;
    uint64_t armed;
  };
  std::deque<Silent> silent_;
  uint64_t accepted_ = 0, arms_ = 0;
};

}  // namespace

namespace testing {
void OverrideServiceEndpointDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_dirLock);
  g_serviceDirOverride = dir;
}
void OverrideUserEndpointDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_dirLock);
  g_userDirOverride = dir;
}
void OverrideSilentLimit(uint32_t ms) { g_silentLimitOverride = ms; }
}  // namespace testing

StopSignal::StopSignal() {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  native_ = reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

StopSignal::~StopSignal() {
  if (StopFd(*this) >= 0) close(StopFd(*this));
}

void StopSignal::Set() {
  uint64_t one = 1;
  (void)!write(StopFd(*this), &one, sizeof one);
}

void StopSignal::Reset() {
  uint64_t v;
  while (read(StopFd(*this), &v, sizeof v) > 0) {
  }
}

bool StopSignal::IsSet() const { return Sleep(0); }

bool StopSignal::Sleep(uint32_t ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p = {StopFd(*this), POLLIN, 0};
    int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r > 0) return true;
    if (r == 0 || (r < 0 && errno != EINTR)) return false;
  }
}

bool WaitServicingMessages(const StopSignal& signal, uint32_t ms) { return signal.Sleep(ms); }

bool SendsNeverBlock() { return true; }

std::string EndpointPath(const std::u16string& name) { return PathFor(name, geteuid()); }

std::unique_ptr<BusListener> ListenEndpoint(const std::u16string& name) {
  const uid_t euid = geteuid();
  std::string dir = DirFor(name, euid);
  bool service = name == kServiceName;
  bool dirOk = service && dir == "/run/zlxpcom" ? EnsureDir(dir, 0755, 0) : EnsureDir(dir, 0700, euid);
  if (!dirOk) return nullptr;
  std::string path = PathFor(name, euid);
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return nullptr;
  // A socket file left by a participant that died is removed; a live one keeps its name.
  int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (probe < 0) return nullptr;
  int rc = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  close(probe);
  if (rc == 0) return nullptr;
  if (err == ECONNREFUSED) unlink(path.c_str());
  // Non-blocking: a client that gives up between the wake-up and the accept must not block it.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return nullptr;
  }
  // The service's socket must be reachable by the console's user; the peer check decides.
  chmod(path.c_str(), service ? 0666 : 0600);
  auto listener = std::make_unique<SocketListener>(fd, path);
  if (!listener->ok()) return nullptr;
  return listener;
}

ConnectResult ConnectEndpoint(const std::u16string& name, uint32_t busyWaitMs, const StopSignal& stop,
                              std::unique_ptr<BusConnection>* out) {
  // One look at the caller's user serves the path and the peer check of this send.
  const uid_t euid = geteuid();
  sockaddr_un addr;
  if (!FillAddress(PathFor(name, euid), &addr)) return ConnectResult::kNoEndpoint;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyWaitMs);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ConnectResult::kFailed;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!PeerAllowed(fd, euid)) {
        close(fd);
        return ConnectResult::kRefusedPeer;
      }
      out->reset(new SocketConnection(fd, stop));
      return ConnectResult::kConnected;
    }
    int err = errno;
    close(fd);
    if (err != EAGAIN && err != EINTR) return ConnectResult::kNoEndpoint;
    // The listener's backlog is full: like a busy pipe, wait for room.
    if (std::chrono::steady_clock::now() >= end) return ConnectResult::kBusyTimeout;
    if (stop.Sleep(10)) return ConnectResult::kStopped;
  }
}

}  // namespace zl::platform
