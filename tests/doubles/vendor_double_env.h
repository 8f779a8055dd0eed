// What the vendor library doubles share: their settings come from the process environment, read
// the way a Windows library reads it (the process's block, not a C runtime's copy).
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace vendor_double {

inline std::string Env(const char* name) {
#if defined(_WIN32)
  char buf[4096];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return (n > 0 && n < sizeof buf) ? std::string(buf, n) : std::string();
#else
  const char* v = std::getenv(name);
  return v ? v : "";
#endif
}

}  // namespace vendor_double
