/*
 * Answers a string literal, which callers must not free.
 */
#include "platform/biometric_service.h"

namespace zl::platform {

const char* BiometricServiceLibrary() { return "winbio.dll"; }

}  // namespace zl::platform
