#include "test_paths.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zl::test {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

// The folder of the running test binary: the build puts the library beside it.
std::string BinDir() {
#if defined(_WIN32)
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::string path;
  for (DWORD i = 0; i < n; ++i) path.push_back(static_cast<char>(buf[i]));  // build paths are ASCII
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
#endif
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Under Wine the unix source tree is reachable through drive Z:.
std::string SourceDir() {
#if defined(_WIN32)
  return "Z:" + Env("ZL_SOURCE_DIR");
#else
  return Env("ZL_SOURCE_DIR");
#endif
}

std::string LibraryPath() {
#if defined(_WIN32)
  return BinDir() + "\\ZLXPCOM.dll";
#else
  return BinDir() + "/libzlxpcom.so";
#endif
}

}  // namespace zl::test
