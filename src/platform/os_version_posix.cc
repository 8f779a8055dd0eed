/*
 * Answers each version query with a default OsVersion, so known stays false.
 */
#include "platform/os_version.h"

namespace zl::platform {

OsVersion ReportedOsVersion() { return OsVersion{}; }

}  // namespace zl::platform
