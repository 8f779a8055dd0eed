// Where the product's other parts are installed, as the current user's settings record it.
#pragma once

#include <string>

namespace zl::desktop {

enum class InstalledPart {
  kDesktopApplication,  // "Software\Zephlock", ZLInstallDir
  kToolbarLibrary,      // "Software\Kelvane\Identity", ZLInstallDir
};

// FindInstallFolder returns the recorded folder of |part| (no trailing separator), or the empty
// text when none is recorded, the key may not be opened for writing too, or the value exceeds
// 2048 bytes.
std::u16string FindInstallFolder(InstalledPart part);

// |folder| + the path separator + |name|.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);

}  // namespace zl::desktop
