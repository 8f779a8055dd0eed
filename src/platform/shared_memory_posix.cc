#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ipc_names_posix.h"
#include "platform/session_identity.h"

namespace zl::platform {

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

}  // namespace

MappingResult CreateSharedMapping(const std::u16string& name, size_t size, int64_t grantSession, bool* existed,
                                  SharedMapping* out) {
  *out = SharedMapping();
  std::string path = ObjectName(name);
  int64_t grantee = grantSession >= 0 ? SessionUser(static_cast<uint32_t>(grantSession)) : -1;
  int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  *existed = fd < 0 && errno == EEXIST;
  if (fd >= 0) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      shm_unlink(path.c_str());
      return MappingResult::kCreateFailed;
    }
    // The service's table of a session belongs to that session's user.
    if (grantee >= 0 && static_cast<uid_t>(grantee) != geteuid() && fchown(fd, static_cast<uid_t>(grantee), -1) != 0) {
      close(fd);
      shm_unlink(path.c_str());
      return MappingResult::kSecurityFailed;
    }
  } else if (*existed) {
    fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return MappingResult::kCreateFailed;
    bool ours = posix::PrivateTo(fd, geteuid(), static_cast<off_t>(size)) ||
                (grantee >= 0 && posix::PrivateTo(fd, static_cast<uid_t>(grantee), static_cast<off_t>(size)));
    if (!ours) {
      close(fd);
      return MappingResult::kCreateFailed;  // somebody else's object under our name
    }
  } else {
    return MappingResult::kCreateFailed;
  }
  if (!MapFd(fd, size, out)) {
    close(fd);
    return MappingResult::kViewFailed;
  }
  return MappingResult::kOk;
}

bool OpenSharedMapping(const std::u16string& name, size_t size, SharedMapping* out) {
  *out = SharedMapping();
  int fd = shm_open(ObjectName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  if (!posix::PrivateTo(fd, geteuid(), static_cast<off_t>(size)) || !MapFd(fd, size, out)) {
    close(fd);
    return false;
  }
  return true;
}

bool CloseSharedMapping(SharedMapping* m) {
  bool ok = true;
  if (m->view) munmap(m->view, m->size);
  if (m->handle) ok = close(static_cast<int>(reinterpret_cast<intptr_t>(m->handle) - 1)) == 0;
  *m = SharedMapping();
  return ok;
}

}  // namespace zl::platform
