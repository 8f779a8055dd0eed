// SOCK_SEQPACKET unix sockets: connection oriented like a pipe, message boundaries like a
// message-mode pipe. Every wait polls the stop signal's eventfd beside the socket.
#include "platform/bus_endpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ipc_names_posix.h"
#include "platform/session_identity.h"

namespace zl::platform {

namespace {

const char16_t kServiceName[] = u"ASOGLOBALSERVICE";

std::mutex g_dirLock;
std::string g_serviceDirOverride;
std::string g_userDirOverride;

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

std::string UserDir(uid_t uid) {
  if (uid == geteuid()) {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (rt && *rt && stat(rt, &st) == 0 && st.st_uid == uid) return std::string(rt) + "/zlxpcom-bus";
    return "/tmp/zlxpcom-" + std::to_string(uid);
  }
  {
    std::lock_guard<std::mutex> g(g_dirLock);
    if (!g_userDirOverride.empty()) return g_userDirOverride;
  }
  return "/run/user/" + std::to_string(uid) + "/zlxpcom-bus";
}

bool IsSystemCaller() { return IsSystemUser(); }

// The user whose participants the caller talks to: its own, or for the service the user of the
// console session.
uid_t PeerUserOfService() {
  int64_t u = SessionUser(ConsoleSessionId());
  return u >= 0 ? static_cast<uid_t>(u) : geteuid();
}

std::string DirFor(const std::u16string& name) {
  if (name == kServiceName) return ServiceDir();
  return UserDir(IsSystemCaller() && geteuid() == 0 ? PeerUserOfService() : geteuid());
}

bool PeerAllowed(int fd) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid == geteuid() || cred.uid == 0) return true;
  // The service serves the user of the console session.
  return IsSystemCaller() && static_cast<int64_t>(cred.uid) == SessionUser(ConsoleSessionId());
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
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { Close(); }

  ReadResult Read(void* buffer, size_t capacity, size_t* got, const StopSignal& stop) override {
    *got = 0;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {StopFd(stop), POLLIN, 0}};
      int r = poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return ReadResult::kFailed;
      if (fds[1].revents & POLLIN) return ReadResult::kStopped;
      // MSG_TRUNC makes recv answer the datagram's real length, so an oversized one shows.
      ssize_t n = recv(fd_, buffer, capacity, MSG_TRUNC | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return ReadResult::kFailed;
      if (n == 0) return ReadResult::kClosed;
      if (static_cast<size_t>(n) > capacity) return ReadResult::kTooLong;
      *got = static_cast<size_t>(n);
      return ReadResult::kMessage;
    }
  }

  bool Write(const void* data, size_t n) override {
    ssize_t w;
    do {
      w = send(fd_, data, n, MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    return w == static_cast<ssize_t>(n);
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
};

class SocketListener : public BusListener {
 public:
  SocketListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SocketListener() override {
    close(fd_);
    unlink(path_.c_str());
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
      if (!PeerAllowed(c)) {
        close(c);
        return AcceptResult::kRefusedPeer;
      }
      out->reset(new SocketConnection(c));
      return AcceptResult::kConnected;
    }
  }

 private:
  int fd_;
  std::string path_;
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

std::string EndpointPath(const std::u16string& name) {
  std::string dir = DirFor(name);
  std::string leaf = posix::Escape(name);
  if (dir.size() + 1 + leaf.size() >= sizeof(sockaddr_un{}.sun_path)) leaf = posix::ShortHash(name);
  return dir + "/" + leaf;
}

std::unique_ptr<BusListener> ListenEndpoint(const std::u16string& name) {
  std::string dir = DirFor(name);
  bool service = name == kServiceName;
  bool dirOk = service && dir == "/run/zlxpcom" ? EnsureDir(dir, 0755, 0) : EnsureDir(dir, 0700, geteuid());
  if (!dirOk) return nullptr;
  std::string path = EndpointPath(name);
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
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return nullptr;
  }
  // The service's socket must be reachable by the console's user; the peer check decides.
  chmod(path.c_str(), service ? 0666 : 0600);
  return std::make_unique<SocketListener>(fd, path);
}

ConnectResult ConnectEndpoint(const std::u16string& name, uint32_t busyWaitMs, const StopSignal& stop,
                              std::unique_ptr<BusConnection>* out) {
  sockaddr_un addr;
  if (!FillAddress(EndpointPath(name), &addr)) return ConnectResult::kNoEndpoint;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyWaitMs);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ConnectResult::kFailed;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      if (!PeerAllowed(fd)) {
        close(fd);
        return ConnectResult::kRefusedPeer;
      }
      out->reset(new SocketConnection(fd));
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
