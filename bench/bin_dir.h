// The folder of the running benchmark program: the build's bin folder, where the programs it
// starts (hosts, participants) and the library are.
#pragma once

#include <unistd.h>

#include <string>

namespace zl::bench {

inline std::string BinDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/'));
}

}  // namespace zl::bench
