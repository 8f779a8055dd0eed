// The file name of the operating system's biometric service library: "winbio.dll" on Windows.
// Linux has no such service yet: null, and the fingerprint adapter answers its failure values.
#pragma once

namespace zl::platform {

const char* BiometricServiceLibrary();

}  // namespace zl::platform
