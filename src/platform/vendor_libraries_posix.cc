#include <cstdlib>

#include "platform/vendor_libraries.h"

namespace zl::platform {

std::string LibraryFileName(const std::string& base) { return base + ".so"; }

std::vector<std::u16string> TrueApiInstalledPaths() { return {}; }

std::vector<std::string> CardModuleCandidates() {
  // A module named by the user is the only one tried, even when it does not load.
  if (const char* chosen = std::getenv("ZL_PKCS11_MODULE")) return {chosen};
  return {
      "aetpkss1.so",
      "opensc-pkcs11.so",
      "acpkcs211.so",
      "ftsc_csp11.so",
      "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so",
      "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so",
      "/usr/lib/opensc-pkcs11.so",
      "/usr/lib/pkcs11/opensc-pkcs11.so",
      "/usr/lib/softhsm/libsofthsm2.so",
      "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
      "/usr/local/lib/softhsm/libsofthsm2.so",
  };
}

bool CardModulesArePacked() { return false; }

}  // namespace zl::platform
