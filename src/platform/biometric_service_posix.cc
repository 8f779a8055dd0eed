/*
 * Answers null on POSIX builds, so callers must test the result.
 */
#include "platform/biometric_service.h"

namespace zl::platform {

const char* BiometricServiceLibrary() { return nullptr; }

}  // namespace zl::platform
