/*
 * Implements the host's system calls with POSIX functions and, for the program's path and memory,
 * Linux's /proc. The functions keep no state in common except the signal setting made by
 * PrepareStdio, which must run before WriteStdout can report a vanished reader instead of the
 * process being killed.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host_os.h"

namespace zlhost::os {

void PrepareStdio() { signal(SIGPIPE, SIG_IGN); }

// An interrupted read is repeated, because FrameReader takes a negative count for the end of
// input.
long ReadStdin(char* buf, size_t n) {
  for (;;) {
    ssize_t r = read(0, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool WriteStdout(const char* data, size_t n) {
  while (n > 0) {
    // A pipe may take only part of the data, so the loop carries on from where the last write
    // stopped.
    ssize_t w = write(1, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void ExitNow(int code) { _exit(code); }

std::string SelfPath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

long long PrivateMemoryBytes() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long long total = 0, kb;
  bool found = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // A usable line reads like "Private_Dirty: 120 kB". The heading, whose second field is not a
    // number, is skipped here.
    if (!(fields >> key >> kb)) continue;
    if (key == "Private_Clean:" || key == "Private_Dirty:" || key == "Swap:") total += kb, found = true;
  }
  // The kernel counts in kB: a total of 120 becomes 122,880 bytes.
  return found ? total * 1024 : -1;
}

std::string GetEnv(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

bool ReadFile(const std::string& path, std::string* out, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->clear();
  char buf[4096];
  // The last, shorter block makes read fail but still leaves its bytes, which gcount reveals.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out->append(buf, static_cast<size_t>(in.gcount()));
    if (out->size() > limit) return false;
  }
  return true;
}

bool WriteFileCreatingFolders(const std::string& path, const std::string& data) {
  // The search starts at 1 to pass over the root slash: /a/b/c.json makes /a and /a/b, and leaves
  // the last part to be the file. Existing folders are fine.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // Written beside and renamed, so a browser never reads half a manifest.
  std::string temp = path + ".new";
  FILE* f = fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = fclose(f) == 0 && ok;
  // The permissions are set before the rename, so the file is readable by others as soon as it
  // appears under its real name.
  if (ok) ok = chmod(temp.c_str(), 0644) == 0 && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

// Compares device and inode, so links to one file match. A path that does not exist matches
// nothing, not even itself.
bool SamePath(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string Folder(const std::string& path) {
  size_t at = path.rfind('/');
  return at == std::string::npos ? "." : path.substr(0, at);
}

char Separator() { return '/'; }

bool RegistrySetDefault(bool, const std::string&, const std::string&) { return false; }
bool RegistryGetDefault(bool, const std::string&, std::string*) { return false; }
// With no registry there is no key left to delete, hence true.
bool RegistryDeleteKey(bool, const std::string&) { return true; }

}  // namespace zlhost::os
