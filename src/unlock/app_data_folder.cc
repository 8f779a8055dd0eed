// The app data folder alone, until the unlock files' implementation joins this branch.
#include "platform/known_folders.h"
#include "unlock/app_data.h"

namespace zl::unlock {

bool get_app_data_folder(std::u16string* folder) {
  using namespace zl::platform;
  std::u16string base;
  if (!LocalAppDataFolder(&base) || base.empty()) {
    *folder = TempFolder();
    return false;
  }
  const char16_t sep = PathSeparator();
  if (sep == u'\\') {
    // A low-integrity browser can write only below LocalLow.
    size_t at = base.find(u"\\Local");
    if (at != std::u16string::npos && at + 6 == base.size()) {
      base += u"Low";
      if (!IsDirectory(base)) {
        *folder = TempFolder();
        return false;
      }
    }
  }
  std::u16string dir = base + sep + u"Zephlock";
  if (!CreateUserDirectory(dir)) {
    *folder = TempFolder();
    return false;
  }
  *folder = dir + sep;
  return true;
}

}  // namespace zl::unlock
