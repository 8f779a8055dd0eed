// Linux names of the bus's objects (shared by the posix platform files only).
#pragma once

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "text/utf.h"

namespace zl::platform::posix {

// UTF-8 of a UTF-16 name (lone surrogates become U+FFFD).
inline std::string Utf8(const std::u16string& s) { return text::Utf16ToUtf8(s); }

// A name made safe for one path component: [A-Za-z0-9._-] stay, every other byte becomes %XX.
inline std::string Escape(const std::u16string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Utf8(name)) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out == "." || out == "..") out = "%2E" + out.substr(1);
  return out;
}

// FNV-1a 64 of the UTF-8 name, for names too long for a socket path.
inline std::string ShortHash(const std::u16string& name) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : Utf8(name)) h = (h ^ c) * 1099511628211ULL;
  char buf[24];
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) buf[i] = kHex[(h >> (60 - 4 * i)) & 15];
  return "h-" + std::string(buf, 16);
}

// Whether |fd| is a private object of |uid|: owned by it, no access for group or others.
inline bool PrivateTo(int fd, uid_t uid, off_t minSize) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return st.st_uid == uid && (st.st_mode & 077) == 0 && st.st_size >= minSize;
}

// Shared objects live as long as somebody uses them: every user keeps a shared flock on its
// descriptor (the kernel drops it with the process, also when it is killed).
inline int Flock(int fd, int op) {
  int rc;
  while ((rc = flock(fd, op)) != 0 && errno == EINTR) {
  }
  return rc;
}

inline bool Linked(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// When nobody else holds |fd|'s object, unlinks it and answers true. The exclusive lock stays
// until the descriptor closes, so no opener can take a hold in between: one that opened the
// object already finds it unlinked once its hold is granted.
inline bool UnlinkIfUnused(int fd, const std::string& path) {
  if (Flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  if (Linked(fd)) shm_unlink(path.c_str());
  return true;
}

}  // namespace zl::platform::posix
