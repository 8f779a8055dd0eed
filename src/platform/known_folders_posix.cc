/*
 * Answers folder questions from environment variables and file status calls, turning UTF-16 paths
 * into UTF-8 for the system and results back. The data and temporary folders come from absolute
 * environment values or a fallback, and neither is checked for existence here.
 */
#include "platform/known_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "text/utf.h"

namespace zl::platform {
namespace {

std::string Narrow(const std::u16string& s) { return text::Utf16ToUtf8(s); }

// An environment value that is an absolute path; empty otherwise (relative values are ignored,
// as the base-directory convention asks).
std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return {};
  return v;
}

// The size test keeps the root: "///" shrinks to "/", not to an empty string.
std::u16string WithoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return text::Utf8ToUtf16(p);
}

}  // namespace

char16_t PathSeparator() { return u'/'; }

bool LocalAppDataFolder(std::u16string* folder) {
  std::string base = AbsoluteEnv("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) return false;
    base = home + "/.local/share";
  }
  *folder = WithoutTrailingSlash(base);
  return true;
}

std::u16string TempFolder() {
  std::string t = AbsoluteEnv("TMPDIR");
  return WithoutTrailingSlash(t.empty() ? std::string("/tmp") : t);
}

bool CommonProgramFilesFolder(std::u16string*) { return false; }
bool WindowsFolder(std::u16string*) { return false; }
bool SystemFolder(std::u16string*) { return false; }

bool IsDirectory(const std::u16string& path) {
  struct stat st;
  return stat(Narrow(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::u16string& path) {
  struct stat st;
  // lstat does not follow a final link, so a dangling link counts as existing here, while
  // IsDirectory looks through links.
  return lstat(Narrow(path).c_str(), &st) == 0;
}

bool CreateUserDirectory(const std::u16string& path) {
  std::string p = Narrow(path);
  // EEXIST falls through, so a directory that was already there must pass the same checks as a new
  // one.
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Never through a link, always ours, and nobody else may write or enter.
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Mode 0700 passes; 0750 leaves 0050 under the mask and is refused.
  if (st.st_uid != geteuid() || (st.st_mode & 0077) != 0) return false;
  return true;
}

}  // namespace zl::platform
