// The operating system version as the system reports it to this program.
//
// Windows: GetVersionExW, so a program without a compatibility manifest sees what the system
// (or Wine's per-program setting) chooses to report, as the version-dependent paths expect.
// Linux: not Windows; every field is 0 and callers take their non-Windows path.
#pragma once

#include <cstdint>

namespace zl::platform {

struct OsVersion {
  bool known = false;     // false when the system did not answer
  uint32_t platformId = 0;  // 2 for the NT family
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

OsVersion ReportedOsVersion();

}  // namespace zl::platform
