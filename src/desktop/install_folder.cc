#include "desktop/install_folder.h"

#include "platform/known_folders.h"
#include "platform/user_settings.h"

namespace zl::desktop {

std::u16string FindInstallFolder(InstalledPart part) {
  const char16_t* key = part == InstalledPart::kDesktopApplication ? u"Software\\Zephlock" : u"Software\\Kelvane\\Identity";
  std::u16string stored;
  // Opened for writing as well, so a key the user may only read counts as missing.
  if (!platform::ReadUserSetting(key, u"ZLInstallDir", platform::SettingsAccess::kReadSetValueCreateSubKey, 2048,
                                 &stored)) {
    return std::u16string();
  }
  // The stored size counts the terminating NUL.
  if (!stored.empty()) stored.pop_back();
  return stored;
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  return folder + platform::PathSeparator() + name;
}

}  // namespace zl::desktop
