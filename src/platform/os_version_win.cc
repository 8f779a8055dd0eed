/*
 * Asks GetVersionExW on each call and copies its answer; on failure the default OsVersion goes
 * back, with known still false.
 */
#include "platform/os_version.h"

#include <windows.h>

namespace zl::platform {

OsVersion ReportedOsVersion() {
  OsVersion v;
  OSVERSIONINFOW info{};
  // GetVersionExW fails unless this size is filled in first.
  info.dwOSVersionInfoSize = sizeof info;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  if (!GetVersionExW(&info)) return v;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  v.known = true;
  v.platformId = info.dwPlatformId;
  v.major = info.dwMajorVersion;
  v.minor = info.dwMinorVersion;
  v.build = info.dwBuildNumber;
  return v;
}

}  // namespace zl::platform
