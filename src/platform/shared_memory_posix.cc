#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ipc_names_posix.h"
#include "platform/session_identity.h"

namespace zl::platform {

using posix::Flock;
using posix::Linked;
using posix::UnlinkIfUnused;

namespace {

// "Global\x" -> "/zl-G-x"; "Local\x" and names without a namespace -> "/zl-<uid>-L-x".
std::string ObjectName(const std::u16string& name) {
  std::u16string rest = name;
  bool global = false;
  if (name.rfind(u"Global\\", 0) == 0) {
    global = true;
    rest = name.substr(7);
  } else if (name.rfind(u"Local\\", 0) == 0) {
    rest = name.substr(6);
  }
  std::string prefix = global ? "/zl-G-" : "/zl-" + std::to_string(geteuid()) + "-L-";
  std::string leaf = posix::Escape(rest);
  if (prefix.size() + leaf.size() > 250) leaf = posix::ShortHash(rest);
  return prefix + leaf;
}

bool MapFd(int fd, size_t size, SharedMapping* out) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  out->handle = reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
  out->view = p;
  out->size = size;
  return true;
}

// Takes this process's shared hold on an object just opened. False when a last closer unlinked
// it between our open and our hold: the caller opens (or creates) again.
bool Hold(int fd) { return Flock(fd, LOCK_SH) == 0 && Linked(fd); }

enum class Existing { kHeld, kAgain, kRefused };

bool SizedFor(int fd, size_t size) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(size);
}

// An existing object: refused unless it belongs to |owner| or |other|; unlinked (kAgain) when
// nobody holds it (everyone who had it open has gone, as a Windows object would be); else held.
// One that is held but not sized yet is still being made by its creator: look again shortly.
Existing OpenExisting(int fd, const std::string& path, size_t size, uid_t owner, int64_t other) {
  bool ours = posix::PrivateTo(fd, owner, 0) || (other >= 0 && posix::PrivateTo(fd, static_cast<uid_t>(other), 0));
  if (!ours) return Existing::kRefused;  // somebody else's object under our name
  if (UnlinkIfUnused(fd, path)) return Existing::kAgain;
  if (!Hold(fd)) return Existing::kAgain;
  if (!SizedFor(fd, size)) {
    usleep(1000);
    return Existing::kAgain;
  }
  return Existing::kHeld;
}

// Opens and unlinks race only with each other, so a few rounds always settle; the bound keeps
// a broken system from spinning.
constexpr int kOpenRounds = 100;

}  // namespace

MappingResult CreateSharedMapping(const std::u16string& name, size_t size, int64_t grantSession, bool* existed,
                                  SharedMapping* out) {
  *out = SharedMapping();
  *existed = false;
  std::string path = ObjectName(name);
  int64_t grantee = grantSession >= 0 ? SessionUser(static_cast<uint32_t>(grantSession)) : -1;
  for (int round = 0; round < kOpenRounds; ++round) {
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Held before it is sized, so nobody takes the new object for an abandoned one.
      if (!Hold(fd)) {
        close(fd);
        continue;
      }
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        shm_unlink(path.c_str());
        return MappingResult::kCreateFailed;
      }
      // The service's table of a session belongs to that session's user.
      if (grantee >= 0 && static_cast<uid_t>(grantee) != geteuid() &&
          fchown(fd, static_cast<uid_t>(grantee), -1) != 0) {
        close(fd);
        shm_unlink(path.c_str());
        return MappingResult::kSecurityFailed;
      }
      *existed = false;
    } else {
      if (errno != EEXIST) return MappingResult::kCreateFailed;
      fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (fd < 0) {
        if (errno == ENOENT) continue;  // its last user removed it meanwhile
        return MappingResult::kCreateFailed;
      }
      Existing e = OpenExisting(fd, path, size, geteuid(), grantee);
      if (e != Existing::kHeld) {
        close(fd);
        if (e == Existing::kAgain) continue;
        return MappingResult::kCreateFailed;
      }
      *existed = true;
    }
    out->name = name;
    if (!MapFd(fd, size, out)) {
      UnlinkIfUnused(fd, path);
      close(fd);
      *out = SharedMapping();
      return MappingResult::kViewFailed;
    }
    return MappingResult::kOk;
  }
  return MappingResult::kCreateFailed;
}

bool GrantSessionTable(SharedMapping* m, uint32_t session, const std::function<void()>& clear) {
  if (!m->handle) return false;
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(m->handle) - 1);
  const int64_t user = SessionUser(session);
  const uid_t self = geteuid();
  const uid_t want = user >= 0 ? static_cast<uid_t>(user) : self;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (st.st_uid == want && (st.st_mode & 077) == 0) return true;
  if (st.st_uid != self) {
    // Taken back (and its mode, which its owner could change) before it is cleared.
    if (fchown(fd, self, static_cast<gid_t>(-1)) != 0 || fchmod(fd, 0600) != 0) return false;
    clear();
  }
  return want == self || fchown(fd, want, static_cast<gid_t>(-1)) == 0;
}

bool OpenSharedMapping(const std::u16string& name, size_t size, SharedMapping* out) {
  *out = SharedMapping();
  std::string path = ObjectName(name);
  for (int round = 0; round < kOpenRounds; ++round) {
    int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    Existing e = OpenExisting(fd, path, size, geteuid(), -1);
    if (e != Existing::kHeld) {
      close(fd);
      if (e == Existing::kAgain) continue;  // gone, or abandoned and now removed: look again
      return false;
    }
    out->name = name;
    if (!MapFd(fd, size, out)) {
      UnlinkIfUnused(fd, path);
      close(fd);
      *out = SharedMapping();
      return false;
    }
    return true;
  }
  return false;
}

bool CloseSharedMapping(SharedMapping* m) {
  bool ok = true;
  if (m->view) munmap(m->view, m->size);
  if (m->handle) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(m->handle) - 1);
    // The last user removes the object, as Windows does with its last handle.
    UnlinkIfUnused(fd, ObjectName(m->name));
    ok = close(fd) == 0;
  }
  *m = SharedMapping();
  return ok;
}

}  // namespace zl::platform
