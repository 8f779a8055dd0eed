/*
 * Supplies the Windows names, places and layout of the vendors' libraries; the first fingerprint
 * path follows the system's common files folder, with a fixed one as fallback.
 */
#include "platform/known_folders.h"
#include "platform/vendor_libraries.h"

namespace zl::platform {

std::string LibraryFileName(const std::string& base) { return base + ".dll"; }

std::vector<std::u16string> TrueApiInstalledPaths() {
  std::u16string common;
  if (!CommonProgramFilesFolder(&common)) common = u"C:\\Program Files\\Common Files";
  return {common + u"\\AuthenTec\\TrueAPI.dll", u"C:\\Program Files\\Zephlock\\TrueAPI.dll"};
}

std::vector<std::string> CardModuleCandidates() {
  return {"aetpkss1.dll", "opensc-pkcs11.dll", "acpkcs211.dll", "ftsc_csp11.dll"};
}

// Agrees with PackedAbi in unlock/pkcs11.h.
bool CardModulesArePacked() { return true; }

}  // namespace zl::platform
