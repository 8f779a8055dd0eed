// The file name of the operating system's biometric service library: "winbio.dll" on Windows.
// Linux: null; the adapter talks to the system's fingerprint daemon instead
// (platform/fingerprint_reader.h).
#pragma once

namespace zl::platform {

const char* BiometricServiceLibrary();

}  // namespace zl::platform
